// The model of the reader's USB link: a full-speed device moves one packet of its endpoint
// per 1 ms frame, both ways.
#pragma once

#include <cstdint>

namespace qv::simtool {

inline constexpr std::uint64_t kUsbFrameUs = 1000;

}  // namespace qv::simtool
