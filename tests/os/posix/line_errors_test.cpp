/*
 * Checks how two readings of a line's error counters become error flags: each counter is compared
 * on its own, and the flags of those that differ are joined.
 */
#include "os/posix/line_errors.h"

#include <gtest/gtest.h>

#include "os/os.h"

namespace qv::posix {
namespace {

TEST(LineErrorCounters, EachCounterThatMovedGivesItsFlag) {
    const LineErrorCounts before{true, 5, 6, 7, 8};
    struct Case {
        LineErrorCounts Now;
        std::uint32_t Flags;
    };
    const Case cases[] = {
        {{true, 5, 6, 7, 8}, 0},           {{true, 6, 6, 7, 8}, kCeOverrun},
        {{true, 5, 7, 7, 8}, kCeRxParity}, {{true, 5, 6, 8, 8}, kCeFrame},
        {{true, 5, 6, 7, 9}, kCeRxOver},   {{true, 5, 9, 9, 8}, kCeRxParity | kCeFrame},
        {{true, 4, 6, 7, 8}, kCeOverrun},  // a counter that wrapped still moved
        {{false, 9, 9, 9, 9}, 0},          // the device keeps no counters
    };
    for (const Case& c : cases)
        EXPECT_EQ(NewLineErrors(before, c.Now), c.Flags);
    // The earlier reading is a default one here, so counts that appear after it are not reported
    // as new errors.
    EXPECT_EQ(NewLineErrors(LineErrorCounts{}, {true, 1, 1, 1, 1}), 0u);
}

}  // namespace
}  // namespace qv::posix
