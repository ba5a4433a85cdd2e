// The device control block of a COM port as the library sees it: the few fields it sets, and
// the handshake it leaves alone.
#pragma once

#include <windows.h>

#include "os/os.h"

namespace qv::win32 {

// The fields the library reads, and the port's handshake flags as one word for a test to see.
LineSettings FromDcb(const DCB& dcb);
// Puts the fields the library sets into a block read from the port; every other field stays
// as it was read.
void IntoDcb(const LineSettings& settings, DCB* dcb);

}  // namespace qv::win32
