// A simulated serial port that applies the five time-outs in virtual time.
#include <algorithm>
#include <limits>

#include "sim_os.h"

namespace qv::sim {

namespace {
// As the read interval, with both read totals zero, this value makes a read return without
// waiting.
constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
// Stands for a missing total time-out, so that no arrival is later than the end of the read.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
}  // namespace

std::uint64_t SerialDevice::ByteUs() const {
    // A rate of 0 counts as 9600, which avoids dividing by zero; 9600 gives 1041 us a byte,
    // rounded down.
    const std::uint32_t baud = settings.BaudRate ? settings.BaudRate : 9600;
    return 10'000'000ull / baud;  // ten bits a byte: start, eight data, stop
}

void SerialDevice::Send(std::uint64_t atUs, const std::uint8_t* data, std::size_t n) {
    // A burst sent while an earlier one is still arriving queues behind it, so bursts never
    // overlap on the line.
    std::uint64_t t = std::max(atUs, rxLineFreeUs);
    for (std::size_t i = 0; i < n; ++i) {
        t += ByteUs();
        // The queue must stay sorted by arrival because Read and Purge look only at its front;
        // equal times keep their insertion order.
        auto pos = std::upper_bound(rx.begin(), rx.end(), t,
                                    [](std::uint64_t v, const auto& e) { return v < e.first; });
        rx.insert(pos, {t, data[i]});
    }
    rxLineFreeUs = t;
}

bool SerialDevice::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) {
    *read = 0;
    // With readsBeforeFail at 2, two reads run normally and the third fails, once, without taking
    // bytes or time.
    if (failNextRead && readsBeforeFail > 0) {
        --readsBeforeFail;
    } else if (failNextRead) {
        failNextRead = false;
        pendingErrors = failNextReadFlags;
        return false;
    }
    const std::uint64_t t0 = os_.NowUs();
    const CommTimeouts& to = timeouts;
    if (to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == 0 &&
        to.ReadTotalTimeoutConstant == 0) {
        // Return at once with what has arrived.
        while (*read < count && !rx.empty() && rx.front().first <= t0) {
            buffer[(*read)++] = rx.front().second;
            rx.pop_front();
        }
        return true;
    }
    const std::uint64_t totalMs =
        std::uint64_t{to.ReadTotalTimeoutMultiplier} * count + to.ReadTotalTimeoutConstant;
    const bool hasTotal = to.ReadTotalTimeoutMultiplier != 0 || to.ReadTotalTimeoutConstant != 0;
    const std::uint64_t totalEnd = hasTotal ? t0 + totalMs * 1000 : kNever;
    const bool hasInterval = to.ReadIntervalTimeout != 0 && to.ReadIntervalTimeout != kMaxDword;
    const std::uint64_t intervalUs = std::uint64_t{to.ReadIntervalTimeout} * 1000;

    std::uint64_t end = t0;
    std::uint64_t last = t0;
    bool ended = false;
    while (*read < count && !rx.empty()) {
        // Bytes that were already waiting count as arriving at the start of the read, so no
        // interval can run out between them.
        const std::uint64_t arrival = std::max(rx.front().first, t0);
        if (arrival > totalEnd) {
            end = totalEnd;
            ended = true;
            break;
        }
        // The interval runs only after a first byte. With 20 ms, bytes at 5 and 30 ms are 25 ms
        // apart, so the read ends at 25 ms with one byte.
        if (*read > 0 && hasInterval && arrival - last > intervalUs) {
            end = std::min(last + intervalUs, totalEnd);
            ended = true;
            break;
        }
        buffer[(*read)++] = rx.front().second;
        rx.pop_front();
        last = arrival;
        end = arrival;
    }
    // With no time-out that applies, end stays at the last byte taken, or at the start, and the
    // read returns instead of hanging.
    if (!ended && *read < count) {
        // Nothing more will come: the read waits out its time-outs.
        if (*read > 0 && hasInterval) {
            end = std::min(last + intervalUs, totalEnd);
        } else if (hasTotal) {
            end = totalEnd;
        }
    }
    // The clock moves once, to the moment the read ends. A time-out is still a success, with a
    // short count.
    os_.AdvanceTo(end);
    if (failEveryRead) {
        // The bytes came in garbled: the read has waited and taken them, and fails.
        *read = 0;
        pendingErrors = failNextReadFlags;
        return false;
    }
    return true;
}

bool SerialDevice::Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t* written) {
    const std::uint64_t now = os_.NowUs();
    writes.push_back({now, Bytes(data, data + count)});
    *written = count;
    // The peer has heard the whole write once its last byte is on the line.
    const std::uint64_t heardAt = now + ByteUs() * count;
    // The peer answers inside this call, so its bytes are queued with future times before Write
    // returns. The clock stays put; the next read does the waiting.
    if (peer_)
        peer_->OnHostBytes(*this, heardAt, data, count,
                           heardAsBaud ? heardAsBaud : settings.BaudRate);
    return true;
}

void SerialDevice::Purge(std::uint32_t flags) {
    purges.push_back(flags);
    if (flags & kPurgeRxClear) {
        const std::uint64_t now = os_.NowUs();
        // Bytes still on their way at this moment survive the purge and arrive later.
        while (!rx.empty() && rx.front().first <= now)
            rx.pop_front();
    }
}

}  // namespace qv::sim
