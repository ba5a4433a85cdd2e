#include "os/posix/settings_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#ifndef QV_SETTINGS_DIR
#define QV_SETTINGS_DIR "/var/lib/qvreader"
#endif

namespace qv::posix {

namespace {

const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// A new file can be made in it and renamed over the old one, by this process's own rights.
bool Writable(const std::string& dir) {
    struct stat st {};
    return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Someone besides root and this process's user may add, remove or rename names in it.
bool OthersMayWrite(const struct stat& st) {
    return (st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// One step of the walk: the directory name within at, made when missing and make is set.
FolderOpen OpenStep(int at, const std::string& name, bool make, int* next) {
    struct stat st {};
    if (::fstat(at, &st) != 0) return FolderOpen::Failed;
    const int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
    *next = ::openat(at, name.c_str(), flags | (OthersMayWrite(st) ? O_NOFOLLOW : 0));
    if (*next < 0 && errno == ENOENT && make) {
        // What this process just made is opened as it stands, never through a link.
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return FolderOpen::Failed;
        *next = ::openat(at, name.c_str(), flags | O_NOFOLLOW);
    }
    if (*next >= 0) return FolderOpen::Opened;
    if (errno == ENOENT) return FolderOpen::Missing;
    // A link that is not followed, or a name that is no directory.
    return errno == ELOOP || errno == ENOTDIR ? FolderOpen::Refused : FolderOpen::Failed;
}

}  // namespace

const char* MachineSettingsDirectory() {
    return QV_SETTINGS_DIR;
}

bool SettingsDirectory(const std::string& machineDir, std::string* dir) {
    if (const char* windir = Setting("QVREADER_WINDIR")) {
        *dir = windir;
        return true;
    }
    // Never made here: a directory that installing did not make is not the machine's.
    if (Writable(machineDir)) {
        *dir = machineDir;
        return true;
    }
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (const char* config = Setting("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        *dir = std::string(config) + "/qvreader";
        return true;
    }
    if (const char* home = Setting("HOME")) {
        *dir = std::string(home) + "/.config/qvreader";
        return true;
    }
    return false;
}

FolderOpen OpenSettingsFolder(const std::string& dir, bool make, int* fd) {
    *fd = -1;
    const bool absolute = !dir.empty() && dir[0] == '/';
    int at = ::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return FolderOpen::Failed;
    for (std::size_t begin = 0; begin < dir.size();) {
        const std::size_t end = std::min(dir.find('/', begin), dir.size());
        const std::string name = dir.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty() || name == ".") continue;
        int next = -1;
        const FolderOpen step = OpenStep(at, name, make, &next);
        ::close(at);
        if (step != FolderOpen::Opened) return step;
        at = next;
    }
    *fd = at;
    return FolderOpen::Opened;
}

}  // namespace qv::posix
