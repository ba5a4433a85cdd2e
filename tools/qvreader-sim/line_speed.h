// The line rate the host has set on the pseudo-terminal, read from the master side (which
// shows the slave's settings), rates outside the classic table included.
#pragma once

#include <cstdint>

namespace qv::simtool {

bool ReadLineSpeed(int masterFd, std::uint32_t* baud);

}  // namespace qv::simtool
