// How qvcard meets its reader: as a PC/SC application would (whole-frame receives, APDUs as
// written, long T=1 blocks) unless told otherwise, and the reader left where a fresh one
// starts, so that the next run opens as fast as the first.
#pragma once

#include <string>

#include "state/library.h"

namespace qvcard {

// qvcard's settings, changed by QVREADER_RECEIVE, then QVREADER_OPTIONS, then
// --receive=frame|interval (empty: not given).
qv::LibrarySettings Settings_For(const std::string& receiveOption);

// Before closing: a serial reader moved to a higher rate goes back to 9600 (and the speed
// settings with it). A reader left at 115200 does not hear the next open's three link resets
// at 9600, which cost that open close to three seconds before the stored rate is tried.
void Return_To_Opening_Rate(qv::Library& lib);

}  // namespace qvcard
