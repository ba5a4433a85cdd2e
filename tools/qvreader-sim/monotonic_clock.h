// The process's one clock: microseconds that only go forward, for the line's pace and for the
// bounds of every wait on a card outside the emulator.
#pragma once

#include <time.h>

#include <cstdint>

namespace qv::simtool {

inline std::uint64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace qv::simtool
