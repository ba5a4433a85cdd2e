// When a serial transfer is over, from the five time-outs as a COM port applies them: a read
// ends after its count, after the interval gap that follows a byte, or after the total time,
// whichever comes first; a write is bounded by its total time.
#pragma once

#include <cstdint>

#include "os/os.h"

namespace qv::posix {

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
inline constexpr std::int64_t kNoLimit = -1;

struct ReadPlan {
    bool AtOnce = false;         // return at once with what has arrived
    bool FirstByteEnds = false;  // wait for the first byte only, then return at once
    bool HasTotal = false;
    std::uint64_t TotalMs = 0;
    bool HasInterval = false;
    std::uint32_t IntervalMs = 0;
};

// False for interval and both read totals at MAXDWORD, which no COM port takes.
bool TimeoutsValid(const CommTimeouts& timeouts);

ReadPlan PlanRead(const CommTimeouts& timeouts, std::uint32_t count);

// How much longer the read may wait for its next byte: 0 when it is over, kNoLimit when
// nothing bounds it. elapsedMs counts from the start of the read, sinceLastByteMs from the
// last byte that arrived; got is how many have arrived.
std::int64_t RemainingWaitMs(const ReadPlan& plan, std::uint64_t elapsedMs, std::uint32_t got,
                             std::uint64_t sinceLastByteMs);

// How much longer a write of count bytes may wait for the line to take more: 0 when its
// time is up, kNoLimit when both write time-outs are 0.
std::int64_t RemainingWriteMs(const CommTimeouts& timeouts, std::uint32_t count,
                              std::uint64_t elapsedMs);

}  // namespace qv::posix
