// Making a saved port slot the current one.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

// Makes an open slot current: QV_OK, or QV_BAD_ARGUMENT for a slot number outside 1 to 8.
ResultCode Select_Port_Slot(Library& lib, std::int32_t slot);

}  // namespace qv
