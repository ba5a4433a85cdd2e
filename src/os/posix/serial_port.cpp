#include "os/posix/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "os/posix/clock.h"
#include "os/posix/serial_timing.h"

namespace qv::posix {

namespace {

// Raw binary mode: every byte passes as it is both ways (0x11 and 0x13 are frame bytes, not
// flow control; CR and LF are not translated), nothing is echoed, no line editing. VMIN 1
// makes an empty non-blocking read say EAGAIN, so a read of 0 bytes only ever means hang-up.
// Speed, stop bits and hardware flow control stay as the port had them.
bool MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | IMAXBEL | INPCK | IUCLC);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Waits for events on fd for at most waitMs (kNoLimit: without bound). Returns the events
// that came, 0 when the time ran out or a signal broke the wait.
short WaitFor(int fd, short events, std::int64_t waitMs) {
    pollfd p{fd, events, 0};
    const int timeout = waitMs == kNoLimit ? -1
                        : waitMs > INT_MAX ? INT_MAX
                                           : static_cast<int>(waitMs);
    const int n = ::poll(&p, 1, timeout);
    if (n < 0) return errno == EINTR ? 0 : POLLERR;
    return n == 0 ? 0 : p.revents;
}

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

}  // namespace

int OpenSerialPort(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // The lock first: it also keeps out a root process, which the tty's exclusive mode does
    // not; and a refused open must not clear the exclusive mode of the port's holder.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    if (::ioctl(fd, TIOCEXCL) != 0 || !MakeRaw(fd)) {
        CloseSerialPort(fd);
        return -1;
    }
    return fd;
}

void CloseSerialPort(int fd) {
    ::ioctl(fd, TIOCNXCL);
    // Output the line cannot take (a peer holding CTS off) would hold close() for long.
    ::tcflush(fd, TCOFLUSH);
    ::close(fd);
}

bool SerialRead(Device& port, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) {
    *got = 0;
    if (port.Gone) {
        port.MarkGone();
        return false;
    }
    // Errors not yet fetched fail every read until ClearCommError takes them.
    port.CollectLineErrors();
    if (port.PendingErrors != 0) return false;
    if (count == 0) return true;

    const ReadPlan plan = PlanRead(port.Timeouts(), count);
    const std::uint64_t start = MonotonicMs();
    std::uint64_t lastByte = start;
    bool hungUp = false;
    for (;;) {
        const ssize_t n = ::read(port.Fd, buffer + *got, count - *got);
        if (n > 0) {
            *got += static_cast<std::uint32_t>(n);
            lastByte = MonotonicMs();
            if (*got == count) break;
            continue;
        }
        const bool empty = n < 0 && (errno == EAGAIN || errno == EINTR);
        if (!empty || hungUp) {
            port.MarkGone();
            return false;
        }
        const std::uint64_t now = MonotonicMs();
        const std::int64_t wait = RemainingWaitMs(plan, now - start, *got, now - lastByte);
        if (wait == 0) break;
        hungUp = (WaitFor(port.Fd, POLLIN, wait) & kHangUpEvents) != 0;
    }
    port.CollectLineErrors();
    return port.PendingErrors == 0;
}

bool SerialWrite(Device& port, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t* written) {
    *written = 0;
    if (port.Gone) {
        port.MarkGone();
        return false;
    }
    const CommTimeouts timeouts = port.Timeouts();
    const std::uint64_t start = MonotonicMs();
    while (*written < count) {
        const ssize_t n = ::write(port.Fd, buffer + *written, count - *written);
        if (n > 0) {
            *written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            port.MarkGone();
            return false;
        }
        const std::int64_t wait = RemainingWriteMs(timeouts, count, MonotonicMs() - start);
        if (wait == 0) return false;
        const short events = WaitFor(port.Fd, POLLOUT, wait);
        if ((events & kHangUpEvents) != 0 && (events & POLLOUT) == 0) {
            port.MarkGone();
            return false;
        }
    }
    return true;
}

bool SerialPurge(int fd, std::uint32_t flags) {
    constexpr std::uint32_t kKnown = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;
    if ((flags & ~kKnown) != 0) return false;
    // Transfers are synchronous, so there is never one pending to abort.
    const bool rx = (flags & kPurgeRxClear) != 0;
    const bool tx = (flags & kPurgeTxClear) != 0;
    if (!rx && !tx) return true;
    return ::tcflush(fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
}

}  // namespace qv::posix
