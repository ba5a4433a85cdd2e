// A simulated USB reader device: one packet per read and per write.
#include <algorithm>
#include <cstring>

#include "sim_os.h"

namespace qv::sim {

namespace {
// The most payload one packet carries; the count byte and the trailer bring it to 40 bytes.
constexpr std::size_t kPayload = 38;
}

// Cuts a frame into packets of count, payload and trailer, the trailer 0xFF while more follow: 80
// bytes go as 38, 38 and 4. The loop runs once even for n of 0, which gives one packet without
// payload.
void UsbDevice::Send(std::uint64_t atUs, const std::uint8_t* data, std::size_t n) {
    std::size_t pos = 0;
    do {
        const std::size_t count = std::min(kPayload, n - pos);
        Bytes packet;
        packet.push_back(static_cast<std::uint8_t>(count));
        packet.insert(packet.end(), data + pos, data + pos + count);
        pos += count;
        packet.push_back(pos < n ? 0xFF : 0x00);
        rx.push_back({atUs, std::move(packet)});
    } while (pos < n);
}

bool UsbDevice::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) {
    *read = 0;
    if (failNextRead || failEveryRead) {
        failNextRead = false;
        return false;
    }
    const std::uint64_t now = os_.NowUs();
    const std::uint64_t deadline = now + std::uint64_t{readTimeoutMs} * 1000;
    // A packet due exactly at the deadline is still in time. On a time-out the clock moves to the
    // deadline and the read succeeds with 0 bytes, unless timeoutFailsRead is set.
    if (rx.empty() || std::max(rx.front().atUs, now) > deadline) {
        os_.AdvanceTo(deadline);
        return !timeoutFailsRead;
    }
    os_.AdvanceTo(rx.front().atUs);
    const Bytes& packet = rx.front().bytes;
    *read = static_cast<std::uint32_t>(std::min<std::size_t>(count, packet.size()));
    // An empty packet has no bytes, and no storage to copy from.
    if (*read > 0) std::memcpy(buffer, packet.data(), *read);
    // The whole packet goes, even when count was smaller and its tail was not copied.
    rx.pop_front();
    return true;
}

bool UsbDevice::Write(const std::uint8_t* data, std::uint32_t count, std::uint32_t* written) {
    *written = 0;
    if (failNextWrite) {
        failNextWrite = false;
        return false;
    }
    const std::uint64_t now = os_.NowUs();
    packetsWritten.push_back({now, Bytes(data, data + count)});
    *written = count;
    // A short write is logged in full but skips the reassembly, so the peer does not hear it.
    if (shortNextWrite) {
        shortNextWrite = false;
        *written = count ? count - 1 : 0;
        return true;
    }
    // Reassemble the host's frame: [count][payload][trailer, 0x00 on the last packet].
    if (count < 2 || data[0] > count - 2) return true;
    assembling_.insert(assembling_.end(), data + 1, data + 1 + data[0]);
    if (data[1 + data[0]] == 0x00) {
        Bytes frame;
        // Emptied before the peer is called, so the next frame starts from nothing.
        frame.swap(assembling_);
        framesWritten.push_back({now, frame});
        if (peer_) peer_->OnHostBytes(*this, now, frame.data(), frame.size(), 0);
    }
    return true;
}

}  // namespace qv::sim
