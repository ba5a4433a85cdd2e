// Whether a reader is there to talk to: its port opened when pcscd opens its first channel,
// opened again when the device went missing or silent, and let go at the last channel's close.
#pragma once

#include <cstdint>

#include "pcsc_reader.h"

namespace qv::pcsc {

// How long after a failed open the next one is tried, at a presence poll.
inline constexpr std::uint32_t kReopenIntervalMs = 2000;

// The first open. A reader that does not answer yet (its device missing, or silent) is taken
// all the same, as lost: its slots hold no card until it opens.
void Start_Reader(Reader& r, std::uint32_t lun);
// True when the reader is open; a lost one is opened again once its time has come.
bool Reader_Ready(Reader& r, std::uint32_t lun);
// pcscd closed the last channel, or the process ends: a serial reader goes back to the rate a
// fresh one starts at (and the speed settings with it), so that the next program on it opens
// at once; then the port closes, and the reader is not opened again.
void Stop_Reader(Reader& r);

}  // namespace qv::pcsc
