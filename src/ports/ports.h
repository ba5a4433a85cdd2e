// Port table operations, opening and closing a reader, baud negotiation and speed settings.
#pragma once

#include <cstdint>

#include "ports/library.h"

namespace qv {

// Makes an open slot current: 0, or -1 for a slot number outside 1 to 8.
ResultCode Select_Port_Slot(Library& lib, std::int32_t slot);
// Closes the current port and clears its slot. Always 0.
ResultCode Release_Port(Library& lib);
// Closes the current reader. Always 0.
ResultCode CloseCom(Library& lib);

}  // namespace qv
