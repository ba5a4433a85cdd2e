// Kept apart from <termios.h>: the kernel's termios2 and the C library's termios clash.
#include "line_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qv::simtool {

bool ReadLineSpeed(int masterFd, std::uint32_t* baud) {
    struct termios2 t {};
    if (ioctl(masterFd, TCGETS2, &t) != 0) return false;
    *baud = t.c_ospeed;
    return true;
}

}  // namespace qv::simtool
