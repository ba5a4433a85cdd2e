#include "os/posix/settings_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace qv::posix
