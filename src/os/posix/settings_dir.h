// The directory that stands in for the Windows directory, where the speed settings live.
#pragma once

#include <string>

namespace qv::posix {

// QVREADER_WINDIR, else $XDG_CONFIG_HOME/qvreader, else $HOME/.config/qvreader. False when
// none of them is set.
bool SettingsDirectory(std::string* dir);

}  // namespace qv::posix
