/*
 * Takes snapshots of a tty's error counters with TIOCGICOUNT and compares two of them to find
 * which kinds of error came in between.
 */
#include "os/posix/line_errors.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "os/os.h"

namespace qv::posix {

LineErrorCounts ReadLineErrorCounts(int fd) {
    serial_icounter_struct icount{};
    LineErrorCounts counts;
    // Known is still false here, so NewLineErrors gives no flags for this snapshot.
    if (::ioctl(fd, TIOCGICOUNT, &icount) != 0) return counts;
    counts.Known = true;
    counts.Overrun = static_cast<std::uint32_t>(icount.overrun);
    counts.Parity = static_cast<std::uint32_t>(icount.parity);
    counts.Frame = static_cast<std::uint32_t>(icount.frame);
    counts.BufferOverrun = static_cast<std::uint32_t>(icount.buf_overrun);
    return counts;
}

std::uint32_t NewLineErrors(const LineErrorCounts& before, const LineErrorCounts& now) {
    if (!before.Known || !now.Known) return 0;
    std::uint32_t flags = 0;
    // Tests for a difference, not an increase, so a counter that wraps is still noticed. A move
    // from 3 to 5 sets the flag once.
    if (now.BufferOverrun != before.BufferOverrun) flags |= kCeRxOver;
    if (now.Overrun != before.Overrun) flags |= kCeOverrun;
    if (now.Parity != before.Parity) flags |= kCeRxParity;
    if (now.Frame != before.Frame) flags |= kCeFrame;
    return flags;
}

}  // namespace qv::posix
