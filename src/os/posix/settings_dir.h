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

enum class FolderOpen { Opened, Missing, Refused, Failed };

// Opens dir (relative to the current directory unless it begins with '/') for the *at calls,
// making the directories that are missing when make is set. The path is walked a directory at
// a time: a link is followed only where none but root and this process's user can add names,
// so that a link someone else planted on the way (in a folder their group may write, say) is
// refused rather than followed somewhere they chose. *fd is the caller's to close.
FolderOpen OpenSettingsFolder(const std::string& dir, bool make, int* fd);

}  // namespace qv::posix
