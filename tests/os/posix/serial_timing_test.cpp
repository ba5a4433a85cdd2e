// When a read or a write is over, in virtual time: the clock is an argument.
#include "os/posix/serial_timing.h"

#include <gtest/gtest.h>

namespace qv::posix {
namespace {

// Checks the deadline arithmetic of serial reads and writes without a port or a real clock. Read
// rows go through PlanRead, which sees the time-outs and the byte count, and then RemainingWaitMs,
// which gets the progress so far; write rows go to RemainingWriteMs in one call. A last test
// covers which time-out sets are valid at all.
struct ReadCase {
    const char* What;
    CommTimeouts Timeouts;
    std::uint32_t Count;
    std::uint64_t ElapsedMs;
    std::uint32_t Got;
    // While Got is 0 the rows put the whole elapsed time here, as no byte has restarted the gap.
    std::uint64_t SinceLastByteMs;
    // 0 means the read is over; kNoLimit means that no time-out will end it.
    std::int64_t Wait;
};

constexpr CommTimeouts kReply{40, 2, 300, 2, 20};  // 270 bytes: 840 ms in all

// The smaller remainder wins: at 830 ms with a fresh byte the total leaves 840 - 830 = 10 and the
// gap 40, so the wait is 10. The last row needs 64-bit arithmetic, since 270 multipliers plus the
// constant make 271 times kMaxDword.
const ReadCase kReadCases[] = {
    {"nothing yet: the total bounds the wait", kReply, 270, 0, 0, 0, 840},
    {"nothing yet, later", kReply, 270, 500, 0, 500, 340},
    {"nothing at all: the total is up", kReply, 270, 840, 0, 840, 0},
    {"a byte has come: the gap bounds the wait", kReply, 270, 100, 3, 0, 40},
    {"a byte, 30 ms ago", kReply, 270, 130, 3, 30, 10},
    {"the gap after a byte is over", kReply, 270, 140, 3, 40, 0},
    {"the total ends before the gap", kReply, 270, 830, 3, 0, 10},
    {"the total is up mid-burst", kReply, 270, 840, 200, 0, 0},
    {"interval 0: no gap limit", {0, 2, 300, 0, 0}, 10, 100, 3, 90, 220},
    {"totals 0: only the gap", {40, 0, 0, 0, 0}, 10, 100000, 3, 5, 35},
    {"totals 0, no byte yet: no limit", {40, 0, 0, 0, 0}, 10, 100000, 0, 100000, kNoLimit},
    {"all 0: no limit at all", {0, 0, 0, 0, 0}, 10, 100000, 9, 100000, kNoLimit},
    {"interval MAXDWORD, totals 0: at once", {kMaxDword, 0, 0, 0, 0}, 10, 0, 0, 0, 0},
    {"MAXDWORD twice: wait for a first byte",
     {kMaxDword, kMaxDword, 250, 0, 0},
     10,
     50,
     0,
     50,
     200},
    {"MAXDWORD twice: a byte ends it", {kMaxDword, kMaxDword, 250, 0, 0}, 10, 50, 1, 0, 0},
    {"a count of 0 is over at once", kReply, 0, 0, 0, 0, 0},
    {"the multiplier does not overflow",
     {0, kMaxDword, kMaxDword, 0, 0},
     270,
     0,
     0,
     0,
     static_cast<std::int64_t>(std::uint64_t{kMaxDword} * 271)},
};

TEST(SerialTiming, ReadWaitsAsAComPortDoes) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.What);
        const ReadPlan plan = PlanRead(c.Timeouts, c.Count);
        EXPECT_EQ(RemainingWaitMs(plan, c.ElapsedMs, c.Got, c.SinceLastByteMs), c.Wait);
    }
}

TEST(SerialTiming, WriteIsBoundedByItsTotal) {
    struct Case {
        CommTimeouts Timeouts;
        std::uint32_t Count;
        std::uint64_t ElapsedMs;
        std::int64_t Wait;
    };
    // For 9 bytes kReply allows 9 * 2 + 20 = 38 ms, so 8 are left after 30. With both write values
    // 0 there is no limit, while a constant alone still bounds the write: 50 - 10 = 40.
    const Case cases[] = {
        {kReply, 9, 0, 38},
        {kReply, 9, 30, 8},
        {kReply, 9, 38, 0},
        {{0, 0, 0, 0, 0}, 9, 100000, kNoLimit},
        {{0, 0, 0, 0, 50}, 9, 10, 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemainingWriteMs(c.Timeouts, c.Count, c.ElapsedMs), c.Wait);
    }
}

TEST(SerialTiming, OnlyAllThreeReadValuesAtMaxdwordAreRefused) {
    EXPECT_FALSE(TimeoutsValid({kMaxDword, kMaxDword, kMaxDword, 0, 0}));
    EXPECT_TRUE(TimeoutsValid({kMaxDword, kMaxDword, 100, 0, 0}));
    EXPECT_TRUE(TimeoutsValid({kMaxDword, 0, 0, 0, 0}));
    EXPECT_TRUE(TimeoutsValid(kReply));
}

}  // namespace
}  // namespace qv::posix
