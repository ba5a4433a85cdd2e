// Choosing the card slot and the card type: what is stored, what it selects, and that neither
// needs a reader nor disturbs the last result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/card.h"
#include "interface/interface.h"
#include "open_fixture.h"

namespace qv::test {
namespace {

// The first frame a power-up sends after Set_IFD(slot) on an open, silent reader.
Bytes PowerUpFrameAfter(std::int32_t slot) {
    Bench b;
    EXPECT_EQ(b.Open(), QV_OK);
    b.peer.Silence(10);
    EXPECT_EQ(Set_IFD(b.lib, slot), QV_OK);
    std::uint8_t answer[64];
    std::int32_t length = 0;
    ICC_Power_Up(b.lib, answer, &length);
    const std::vector<Bytes> frames = b.FramesSent();
    return frames.empty() ? Bytes{} : frames.front();
}

TEST(SetIfd, OnlyTheLowEightBitsAreStored) {
    struct Case {
        std::int32_t slot;
        std::uint8_t stored;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{14, 14}, Case{255, 255}, Case{256, 0},
                         Case{257, 1}, Case{-1, 255}, Case{0x12345600, 0}}) {
        SCOPED_TRACE(c.slot);
        sim::SimOs os;
        Library lib{os, SuiteReceiveMode()};
        lib.rs.IfdSelect = 9;
        lib.rs.LastResult = QV_REPLY_TIMEOUT;
        EXPECT_EQ(Set_IFD(lib, c.slot), QV_OK);
        EXPECT_EQ(lib.rs.IfdSelect, c.stored);
        EXPECT_EQ(lib.rs.LastResult, QV_REPLY_TIMEOUT);
    }
}

TEST(SetIfd, SlotChoiceSelectsTheCardTypeOfThePowerUp) {
    const Bytes first = PowerUpFrameAfter(0);
    const Bytes second = PowerUpFrameAfter(14);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(PowerUpFrameAfter(256), first);
    EXPECT_EQ(PowerUpFrameAfter(1), second);
}

TEST(SetIfd, WorkWithoutAReaderAndTouchNothingElse) {
    Bench b;
    b.rs().LastResult = QV_NO_READER;
    EXPECT_EQ(Set_IFD(b.lib, 1), QV_OK);
    EXPECT_EQ(Set_ICC_Type(b.lib, 0x7FFFFFFF), QV_OK);
    EXPECT_EQ(Set_ICC_Type(b.lib, -1), QV_OK);
    EXPECT_EQ(b.rs().LastResult, QV_NO_READER);
    EXPECT_EQ(b.rs().PortOpen, 0);
    EXPECT_EQ(b.serial->opens, 0);
    EXPECT_EQ(b.rs().IfdSelect, 1);  // Set_ICC_Type leaves the slot choice
}

}  // namespace
}  // namespace qv::test
