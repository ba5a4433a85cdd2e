#include "os/posix/settings_dir.h"

#include <cstdlib>

namespace qv::posix {

namespace {

const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool SettingsDirectory(std::string* dir) {
    if (const char* windir = Setting("QVREADER_WINDIR")) {
        *dir = windir;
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
