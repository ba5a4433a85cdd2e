#include "os/posix/usb_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/os.h"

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
        !SetTimeout(fd, SO_RCVTIMEO, kUsbDefaultTimeoutMs) ||
        !SetTimeout(fd, SO_SNDTIMEO, kSendTimeoutMs)) {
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
    for (;;) {
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;  // time-out: no packet
        if ((message.msg_flags & MSG_TRUNC) != 0) return false;
        if (n == 0 && PeerGone(fd)) return false;
        *got = static_cast<std::uint32_t>(n);
        return true;
    }
}

bool UsbWrite(int fd, const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) {
    *written = 0;
    for (;;) {
        const ssize_t n = ::send(fd, buffer, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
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
