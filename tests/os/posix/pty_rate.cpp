// Reads the tty's termios2, which the C library's termios cannot share a file with.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "pty_peer.h"

namespace qv::test {

PeerRate ReadPeerRate(int master) {
    termios2 t{};
    PeerRate rate;
    if (::ioctl(master, TCGETS2, &t) != 0) return rate;
    rate.Other = (t.c_cflag & CBAUD) == BOTHER;
    rate.Speed = t.c_ospeed;
    return rate;
}

}  // namespace qv::test
