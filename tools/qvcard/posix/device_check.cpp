// What can be seen of a device on Linux that would keep it from opening.
#include "platform.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "device_holders.h"

namespace qvcard {

namespace {

// A group id without a name in the database comes back as its number, so the message can still say
// who owns the device.
std::string Group_Name(gid_t gid) {
    const group* g = ::getgrgid(gid);
    return g ? g->gr_name : std::to_string(gid);
}

std::string User_Name(uid_t uid) {
    const passwd* p = ::getpwuid(uid);
    return p ? p->pw_name : std::to_string(uid);
}

// The advice depends on the group having both read and write: mode 0660 brings the adduser hint,
// while 0600 and 0640 both say that only the owner may use it.
std::string Permission_Problem(const struct stat& st) {
    char mode[8];
    // The mask drops the file type bits, so an st_mode of 020660 is shown as 0660.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string s = "permission denied: it belongs to " + User_Name(st.st_uid) + ":" +
                    Group_Name(st.st_gid) + " with mode " + mode;
    const unsigned groupRw = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    if (groupRw) {
        const std::string g = Group_Name(st.st_gid);
        s += "; members of the group " + g + " may use it (sudo adduser $USER " + g +
             ", then log in again)";
    } else {
        s += "; only " + User_Name(st.st_uid) + " may use it";
    }
    return s;
}

// "busy: pcscd (pid 812) has it open and locked", and what to do about pcscd.
std::string Busy(const std::string& path, const char* how) {
    bool locked = false;
    const std::vector<DeviceHolder> holders = Device_Holders(path, &locked);
    std::string s;
    if (locked) {
        s = "busy: " + Holders_Text(holders) + " " + how;
    } else {
        // With no lock found, the holders are merely processes that have the file open, so they
        // are named apart from the claim.
        s = std::string("busy: another program ") + how;
        s += holders.empty() ? " (one this user cannot see: as root, fuser -v " + path +
                                   " names it)"
                             : "; it is open in " + Holders_Text(holders);
    }
    for (const DeviceHolder& h : holders)
        if (h.name == "pcscd") {
            s += "; pcscd holds the reader for its PC/SC driver: use --pcsc to reach the card "
                 "through pcscd (qvcard list shows its readers), or stop pcscd";
            break;
        }
    return s;
}

// Tries the port in the order open, terminal check, lock. Empty means all three worked at that
// moment; another program can still take the port afterwards.
std::string Serial_Busy(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) return Busy(path, "holds it in exclusive mode");
        return std::string("cannot be opened: ") + std::strerror(errno);
    }
    std::string problem;
    if (!::isatty(fd)) {
        problem = "is a character device but no terminal (serial port)";
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Busy(path, "has it open and locked");
    }
    ::close(fd);
    // The close has also dropped the trial lock, so this check leaves the port unlocked.
    return problem;
}

// Makes a real connection and closes it without sending anything, since a socket file can outlive
// the program that listened on it.
std::string Socket_Problem(const std::string& path) {
    sockaddr_un addr{};
    // The terminating zero needs a byte too: with the 108 bytes Linux gives sun_path, 107
    // characters are the longest path that passes.
    if (path.size() >= sizeof addr.sun_path) return "the path is too long for a socket";
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::string problem;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        problem = errno == ECONNREFUSED
                      ? "nothing listens on the socket (is the reader's driver or qvreader-sim "
                        "running?)"
                      : std::string("cannot be reached: ") + std::strerror(errno);
    }
    ::close(fd);
    return problem;
}

}  // namespace

// The first check that fails gives the answer: existence, kind of file, permission, then a trial
// opening. Empty means that no problem was found.
std::string Device_Problem(const std::string& path, bool usb) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Kept at once, because the lstat below may overwrite errno.
        const int why = errno;
        struct stat link {};
        if (why == ENOENT && ::lstat(path.c_str(), &link) == 0)
            return "does not exist (a symbolic link to nothing: is the emulator that made it "
                   "still running?)";
        if (why == ENOENT) return "does not exist";
        return std::string("cannot be reached: ") + std::strerror(why);
    }
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!usb && !S_ISCHR(st.st_mode))
        return "is not a character device (a serial port is a tty such as /dev/ttyS0, "
               "/dev/ttyUSB0 or a pseudo-terminal)";
    if (usb && !S_ISSOCK(st.st_mode))
        return "is not a socket (the USB reader is the socket that its driver or qvreader-sim "
               "makes)";
    // Only EACCES is explained here; after another failure of access the trial opening gives its
    // own reason.
    if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) return Permission_Problem(st);
    return usb ? Socket_Problem(path) : Serial_Busy(path);
}

}  // namespace qvcard
