// The receive error counters a serial driver keeps, and the line error flags they give.
#pragma once

#include <cstdint>

namespace qv::posix {

struct LineErrorCounts {
    bool Known = false;  // false where the device keeps no counters (a pty, say)
    std::uint32_t Overrun = 0;
    std::uint32_t Parity = 0;
    std::uint32_t Frame = 0;
    std::uint32_t BufferOverrun = 0;
};

LineErrorCounts ReadLineErrorCounts(int fd);

// The flags for every counter that moved between two looks; none when either look failed.
std::uint32_t NewLineErrors(const LineErrorCounts& before, const LineErrorCounts& now);

}  // namespace qv::posix
