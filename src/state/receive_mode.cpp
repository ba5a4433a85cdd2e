/*
 * Maps a setting's text to a receive mode; the environment lookup passes on null when the variable
 * is unset.
 */
#include "state/receive_mode.h"

#include <cstdlib>
#include <cstring>

namespace qv {

ReceiveMode Receive_Mode_From(const char* setting, ReceiveMode otherwise) {
    if (setting == nullptr) return otherwise;
    // The match is exact: "Frame" or "frame " gives `otherwise`.
    if (std::strcmp(setting, "frame") == 0) return ReceiveMode::FrameComplete;
    if (std::strcmp(setting, "interval") == 0) return ReceiveMode::Interval;
    return otherwise;
}

ReceiveMode Receive_Mode_From_Environment(ReceiveMode otherwise) {
    return Receive_Mode_From(std::getenv(kReceiveSetting), otherwise);
}

}  // namespace qv
