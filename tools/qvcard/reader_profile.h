// How qvcard meets its reader: as a PC/SC application would (whole-frame receives, APDUs as
// written, long T=1 blocks) unless told otherwise. (Before closing, the session puts the reader
// back where a fresh one starts: qv::Return_To_Opening_Rate.)
#pragma once

#include <string>

#include "state/library.h"

namespace qvcard {

// qvcard's settings, changed by QVREADER_RECEIVE, then QVREADER_OPTIONS, then
// --receive=frame|interval (empty: not given).
qv::LibrarySettings Settings_For(const std::string& receiveOption);

}  // namespace qvcard
