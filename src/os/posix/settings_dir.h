// The directory that stands in for the Windows directory, where the speed settings live.
#pragma once

#include <string>

namespace qv::posix {

// The machine-wide directory that installing makes (group dialout, setgid, group-writable), so
// that every user of a reader finds the rate another user's process left it at.
const char* MachineSettingsDirectory();

// QVREADER_WINDIR when set; else machineDir when it is a directory this process may write;
// else $XDG_CONFIG_HOME/qvreader, else $HOME/.config/qvreader. False when none of these is to
// be had.
bool SettingsDirectory(const std::string& machineDir, std::string* dir);

}  // namespace qv::posix
