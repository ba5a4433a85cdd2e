#include "os/posix/usb_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/os.h"
#include "os/posix/clock.h"

namespace qv::posix {

namespace {

// A server that stops taking packets must not hold a write for ever.
constexpr std::uint32_t kSendTimeoutMs = 2000;

bool SetTimeout(int fd, int option, std::uint32_t ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// The receive time-out the I/O control last set: the socket keeps it, and a read waits that
// long for a packet.
std::uint32_t ReceiveTimeoutMs(int fd) {
    timeval tv{};
    socklen_t size = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0) return kUsbDefaultTimeoutMs;
    const std::uint64_t ms = static_cast<std::uint64_t>(tv.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(tv.tv_usec) / 1000u;
    return ms > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<std::uint32_t>(ms);
}

enum class Wait { Ready, TimedOut, Failed };

// Waits until the socket is ready for `events` or the deadline has passed (a time-out of 0
// waits without one). The wait is timed here rather than by the socket's own time-outs, which
// start afresh after each signal that breaks them: signals more frequent than the time-out
// would hold a transfer for ever.
Wait WaitReady(int fd, short events, std::uint32_t timeoutMs, std::uint64_t deadline) {
    for (;;) {
        int wait = -1;
        if (timeoutMs != 0) {
            const std::uint64_t now = MonotonicMs();
            if (now >= deadline) return Wait::TimedOut;
            wait = static_cast<int>(deadline - now);
        }
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::Failed;
        if (ready > 0) return Wait::Ready;  // a hang-up too: the transfer itself tells
    }
}

// An empty packet and a closed connection both read as 0 bytes; only the second hangs up.
bool PeerGone(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

int OpenUsbSocket(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path, length);

    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !SetTimeout(fd, SO_RCVTIMEO, kUsbDefaultTimeoutMs)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool UsbRead(int fd, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) {
    *got = 0;
    iovec part{buffer, count};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const std::uint32_t timeoutMs = ReceiveTimeoutMs(fd);
    const std::uint64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        const Wait w = WaitReady(fd, POLLIN, timeoutMs, deadline);
        if (w == Wait::TimedOut) return true;  // no packet
        if (w == Wait::Failed) return false;
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return false;
        if ((message.msg_flags & MSG_TRUNC) != 0) return false;
        if (n == 0 && PeerGone(fd)) return false;
        *got = static_cast<std::uint32_t>(n);
        return true;
    }
}

bool UsbWrite(int fd, const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) {
    *written = 0;
    const std::uint64_t deadline = MonotonicMs() + kSendTimeoutMs;
    for (;;) {
        if (WaitReady(fd, POLLOUT, kSendTimeoutMs, deadline) != Wait::Ready) return false;
        const ssize_t n = ::send(fd, buffer, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return false;
        *written = static_cast<std::uint32_t>(n);
        return *written == count;
    }
}

bool UsbControl(int fd, std::uint32_t code, const void* in, std::uint32_t inSize) {
    if (code != kIoctlUsbSetTimeout || in == nullptr || inSize != 4) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    const std::uint32_t ms = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                             std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return SetTimeout(fd, SO_RCVTIMEO, ms);
}

}  // namespace qv::posix
