/*
 * Answers one question for a transfer in progress: how many milliseconds may it still wait?
 * PlanRead settles which kind of read it is from the time-outs and the count, and RemainingWaitMs
 * applies that plan to the times and byte count its caller measured. RemainingWriteMs works
 * straight from the time-outs. No clock is read and no state is kept between calls.
 */
#include "os/posix/serial_timing.h"

#include <algorithm>

namespace qv::posix {

namespace {

std::int64_t TimeLeft(std::uint64_t limit, std::uint64_t passed) {
    return limit > passed ? static_cast<std::int64_t>(limit - passed) : 0;
}

// Widened before multiplying, so the product cannot wrap at 32 bits. 10 ms a byte for 500 bytes
// plus 100 gives 5100 ms.
std::uint64_t TotalMs(std::uint32_t multiplier, std::uint32_t constant, std::uint32_t count) {
    return std::uint64_t{multiplier} * count + constant;
}

}  // namespace

bool TimeoutsValid(const CommTimeouts& t) {
    return !(t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
             t.ReadTotalTimeoutConstant == kMaxDword);
}

ReadPlan PlanRead(const CommTimeouts& t, std::uint32_t count) {
    ReadPlan plan;
    if (count == 0 || (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == 0 &&
                       t.ReadTotalTimeoutConstant == 0)) {
        plan.AtOnce = true;
        return plan;
    }
    if (t.ReadIntervalTimeout == kMaxDword && t.ReadTotalTimeoutMultiplier == kMaxDword &&
        t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxDword) {
        plan.FirstByteEnds = true;
        plan.HasTotal = true;
        plan.TotalMs = t.ReadTotalTimeoutConstant;
        return plan;
    }
    plan.HasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    plan.TotalMs = TotalMs(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count);
    plan.HasInterval = t.ReadIntervalTimeout != 0;
    plan.IntervalMs = t.ReadIntervalTimeout;
    return plan;
}

std::int64_t RemainingWaitMs(const ReadPlan& plan, std::uint64_t elapsedMs, std::uint32_t got,
                             std::uint64_t sinceLastByteMs) {
    if (plan.AtOnce || (plan.FirstByteEnds && got > 0)) return 0;
    std::int64_t wait = kNoLimit;
    if (plan.HasTotal) wait = TimeLeft(plan.TotalMs, elapsedMs);
    // The gap starts to count once a byte has come. With 300 ms of the total left, an interval of
    // 50 and 20 ms since the last byte, the wait is min(300, 30) = 30.
    if (plan.HasInterval && got > 0) {
        const std::int64_t gap = TimeLeft(plan.IntervalMs, sinceLastByteMs);
        // kNoLimit is -1, which std::min would prefer to a real gap.
        wait = wait == kNoLimit ? gap : std::min(wait, gap);
    }
    return wait;
}

std::int64_t RemainingWriteMs(const CommTimeouts& t, std::uint32_t count, std::uint64_t elapsedMs) {
    if (t.WriteTotalTimeoutMultiplier == 0 && t.WriteTotalTimeoutConstant == 0) return kNoLimit;
    return TimeLeft(TotalMs(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count),
                    elapsedMs);
}

}  // namespace qv::posix
