#include "path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::simtool {

namespace {

bool SameFile(int fd, const std::string& path) {
    struct stat held {}, named {};
    return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::string Holder(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    std::string pid = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    return pid.empty() ? "" : " (pid " + pid + ")";
}

// The folder a path names its file in.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the lock beside path could not be made: said of the folder where the folder is at fault,
// since that is what a person has to fix.
std::string CannotMake(const std::string& path, const std::string& lockPath, int why) {
    const std::string folder = FolderOf(path);
    struct stat st {};
    if (why == ENOENT && stat(folder.c_str(), &st) != 0)
        return "the folder " + folder + " does not exist: make it first (mkdir -p " + folder +
               "), or give a path in a folder that exists";
    if (why == ENOTDIR) return "cannot use " + path + ": a part of " + folder + " is no folder";
    if (why == EACCES)
        return "cannot make files in the folder " + folder +
               " (permission denied): give a path in a folder of your own, such as /tmp";
    return "cannot make the lock " + lockPath + ": " + std::strerror(why);
}

}  // namespace

PathLock::~PathLock() {
    Release();
}

bool PathLock::Acquire(const std::string& path, std::string* error) {
    const std::string lockPath = path + ".lock";
    // A lock file removed by its holder between our open and our lock is locked in vain: try
    // again until the file we hold is the one at the path.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return *error = CannotMake(path, lockPath, errno), false;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            const std::string holder = Holder(fd);
            close(fd);
            if (why == EWOULDBLOCK)
                return *error = path + " is held by a running emulator" + holder + "; end it, or" +
                                " choose another path",
                       false;
            return *error = "cannot lock " + lockPath + ": " + std::strerror(why), false;
        }
        if (!SameFile(fd, lockPath)) {
            close(fd);
            continue;
        }
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
            close(fd);
            return *error = "cannot write the lock " + lockPath + ": " + std::strerror(errno),
                   false;
        }
        fd_ = fd;
        lockPath_ = lockPath;
        return true;
    }
    return *error = "cannot hold the lock " + lockPath + ": it keeps being replaced", false;
}

void PathLock::Release() {
    if (fd_ < 0) return;
    // Removed while still locked, and only when it is still ours.
    if (SameFile(fd_, lockPath_)) unlink(lockPath_.c_str());
    close(fd_);
    fd_ = -1;
    lockPath_.clear();
}

}  // namespace qv::simtool
