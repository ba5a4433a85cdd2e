/*
 * Turns bursts into timed writes on the hosts' descriptors. The Add methods split a burst into
 * entries, one per serial byte or USB packet, and Insert keeps them all in one queue sorted by due
 * time. Flush writes from the front what the caller's clock has reached and returns how long the
 * caller may wait before calling again.
 */
#include "output_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "usb_packets.h"

namespace qv::simtool {

namespace {
constexpr std::int64_t kRetryUs = 1000;
}

void OutputQueue::Insert(Entry e) {
    // Entries due at the same time keep the order they were added in.
    auto pos = std::upper_bound(queue_.begin(), queue_.end(), e.dueUs,
                                [](std::uint64_t t, const Entry& x) { return t < x.dueUs; });
    queue_.insert(pos, std::move(e));
}

void OutputQueue::AddSerial(int fd, const qv::emu::Burst& b) {
    const std::uint32_t baud = b.baud ? b.baud : 9600;
    // Multiplying before dividing keeps rounding from adding up: at 9600 baud bytes 0, 1 and 2 are
    // due 0, 1041 and 2083 us after the burst starts.
    for (std::size_t i = 0; i < b.bytes.size(); ++i)
        Insert({b.atUs + i * 10'000'000ull / baud, fd, false, {b.bytes[i]}});
}

void OutputQueue::AddUsb(int fd, const qv::emu::Burst& b) {
    for (auto& p : qv::emu::CutIntoPackets(b.bytes))
        AddPacket(fd, {b.atUs, 0, std::move(p)});
}

void OutputQueue::AddPacket(int fd, const qv::emu::Burst& b) {
    // A host not seen before starts at 0, so its first packet goes at the burst's own time.
    std::uint64_t& free = usbFreeUs_[fd];
    const std::uint64_t at = std::max(b.atUs, free);
    Insert({at, fd, true, b.bytes});
    free = at + kUsbFrameUs;
}

void OutputQueue::Forget(int fd) {
    usbFreeUs_.erase(fd);
    queue_.erase(
        std::remove_if(queue_.begin(), queue_.end(), [fd](const Entry& e) { return e.fd == fd; }),
        queue_.end());
}

std::int64_t OutputQueue::Flush(std::uint64_t nowUs) {
    while (!queue_.empty() && queue_.front().dueUs <= nowUs) {
        const int fd = queue_.front().fd;
        ssize_t n;
        std::size_t taken = 1;
        if (queue_.front().packet) {
            const auto& p = queue_.front().bytes;
            n = send(fd, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            qv::emu::Bytes run = queue_.front().bytes;
            // Stops at the first entry for another descriptor or a packet, so nothing overtakes an
            // earlier entry.
            while (taken < queue_.size() && queue_[taken].dueUs <= nowUs &&
                   queue_[taken].fd == fd && !queue_[taken].packet) {
                run.push_back(queue_[taken].bytes[0]);
                ++taken;
            }
            n = write(fd, run.data(), run.size());
            // A serial entry is one byte, so after a short write the count written is the count of
            // entries to drop; the rest stay queued.
            if (n > 0) taken = static_cast<std::size_t>(n);
        }
        // The entries are still in the queue and are tried again after 1 ms.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return kRetryUs;
        if (n < 0) {
            Forget(fd);  // the host has gone
            continue;
        }
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (queue_.empty()) return -1;
    return static_cast<std::int64_t>(queue_.front().dueUs - nowUs);
}

}  // namespace qv::simtool
