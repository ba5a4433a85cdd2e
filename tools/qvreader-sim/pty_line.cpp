/*
 * Opens a pseudo-terminal, sets its slave to raw mode at 9600 baud and publishes it under a
 * symbolic link. The emulator's side works on the master, from which HostBaud also reads the
 * speed. A failed Open leaves its descriptors for Close, which the destructor calls too.
 */
#include "pty_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "line_speed.h"

namespace qv::simtool {

namespace {
// Reads errno, so it must be called before anything else can change it.
std::string Why(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}
}  // namespace

PtyLine::~PtyLine() {
    Close();
}

bool PtyLine::Open(const std::string& linkPath, std::string* error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return *error = Why("posix_openpt"), false;
    // The slave cannot be opened until it has been granted and unlocked.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) return *error = Why("grantpt"), false;
    const char* name = ptsname(master_);
    if (!name) return *error = Why("ptsname"), false;
    // ptsname returns a shared buffer; Close needs a copy to compare the link with.
    slaveName_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return *error = Why(name), false;
    // Raw before the host comes: frames carry every byte value, 0x11 and 0x13 included.
    struct termios t {};
    if (tcgetattr(slave_, &t) != 0) return *error = Why("tcgetattr"), false;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) return *error = Why("tcsetattr"), false;
    struct stat st {};
    // lstat looks at the link itself, so a stale link whose target is gone is found and replaced,
    // while a real file or folder is refused.
    if (lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return *error = linkPath + " exists and is not a link", false;
        unlink(linkPath.c_str());
    }
    if (symlink(name, linkPath.c_str()) != 0) return *error = Why(linkPath.c_str()), false;
    // Set once the link exists, so that Close after a failed Open touches no link.
    link_ = linkPath;
    return true;
}

bool PtyLine::HostBaud(std::uint32_t* baud) const {
    return ReadLineSpeed(master_, baud);
}

void PtyLine::Close() {
    if (!link_.empty()) {
        // Only our own link goes: someone may have put another in its place.
        char target[4096];
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        // readlink adds no ending zero, so the length it returns bounds the target.
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slaveName_)
            unlink(link_.c_str());
        link_.clear();
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
}

}  // namespace qv::simtool
