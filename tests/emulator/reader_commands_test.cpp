// The reader's own commands and their replies.
#include <gtest/gtest.h>

#include "atr.h"
#include "harness.h"

namespace qv::emu::test {
namespace {

const Bytes kOk = {0x90, 0x00};

TEST(ReaderCommands, LinkResetIsAnsweredWithTheBareStatusFrame) {
    Harness h;
    const Bytes all = Joined(h.Write({0xF0, 0x00, 0x04, 0xB0, 0xE1, 0x00, 0x00, 0x85, 0x02}));
    EXPECT_EQ(all, (Bytes{0x0F, 0x00, 0x02, 0x90, 0x00, 0xA1, 0x00}));
}

struct CommandCase {
    const char* name;
    Bytes command;
    Bytes reply;
};

class ReaderCommandTable : public ::testing::TestWithParam<CommandCase> {};

// Default slots: a T=0 card in slot 1, a T=1 card in slot 2, neither powered.
TEST_P(ReaderCommandTable, Replies) {
    // Each case gets a new reader, so a power-up or baud change in one row cannot affect another.
    Harness h;
    const LinkFrame f = h.Exchange(0xF0, 0x00, GetParam().command);
    EXPECT_EQ(f.addr, 0x0F);
    EXPECT_EQ(f.ctrl, 0x00);
    EXPECT_EQ(f.data, GetParam().reply);
}

// In the power-up rows the fourth byte picks the slot: 01 brings the T=0 ATR of slot 1, while 0E
// and 05 both bring the T=1 ATR of slot 2. The baud rows mark the edge of the table, with index 07
// taken and 08 refused. A row that adds a byte to a link reset gets 6700, whereas the same extra
// byte after the baud index is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderCommandTable,
    ::testing::Values(
        CommandCase{"linkReset", {0xB0, 0xE1, 0x00, 0x00}, kOk},
        CommandCase{"linkResetWithFifthByte", {0xB0, 0xE1, 0x00, 0x00, 0x00}, Sw(0x6700)},
        CommandCase{
            "cardStatusPresentUnpowered", {0xB0, 0x00, 0x00, 0x00, 0x02}, {0x03, 0x00, 0x90, 0x00}},
        CommandCase{"powerUpT0", {0xB0, 0x02, 0x01, 0x01, 0x21}, Cat(DefaultT0Atr(), kOk)},
        CommandCase{"powerUpT1Type14", {0xB0, 0x02, 0x01, 0x0E, 0x21}, Cat(DefaultT1Atr(), kOk)},
        CommandCase{
            "powerUpOtherTypeIsSlot2", {0xB0, 0x02, 0x01, 0x05, 0x21}, Cat(DefaultT1Atr(), kOk)},
        CommandCase{"memoryPowerUpOfProcessorCard", {0xB0, 0x02, 0x02, 0x01, 0x0C}, Sw(0x6F00)},
        CommandCase{"powerUpBadMode", {0xB0, 0x02, 0x07, 0x01, 0x21}, Sw(0x6A86)},
        CommandCase{"powerDown", {0xB0, 0x03, 0x00, 0x00, 0x00}, kOk},
        CommandCase{"activateUnpowered", {0xB0, 0x09, 0x00, 0x01, 0x00}, Sw(0x7003)},
        CommandCase{"setBaud", {0xB0, 0x0A, 0x00, 0x00, 0x01, 0x07}, kOk},
        CommandCase{"setBaudWithTrailingLe", {0xB0, 0x0A, 0x00, 0x00, 0x01, 0x03, 0x00}, kOk},
        CommandCase{"setBaudIndexOutOfTable", {0xB0, 0x0A, 0x00, 0x00, 0x01, 0x08}, Sw(0x6A86)},
        CommandCase{"readerInformation",
                    {0xB0, 0x31, 0x00, 0x00, 0x00},
                    Cat(ReaderInformation(MemoryLayout::FourByteFirst), kOk)},
        CommandCase{"unknownInstruction", {0xB0, 0x44, 0x00, 0x00, 0x00}, Sw(0x6D00)},
        CommandCase{"otherClass", {0x00, 0xA4, 0x00, 0x00, 0x00}, Sw(0x6E00)},
        CommandCase{"tooShort", {0xB0, 0x00}, Sw(0x6700)}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks one reader through a fixed sequence, so the order of the steps matters: each status reply
// depends on the power-up commands before it.
TEST(ReaderCommands, CardStatusFollowsTheSlotLastPoweredUp) {
    FirmwareConfig c;
    c.cards[1] = CardProfile{};  // slot 2 empty
    Harness h(c);
    EXPECT_EQ(h.PowerUp(1), Cat(DefaultT0Atr(), kOk));
    // The first byte is 01 here against 03 in the table above, where both slots hold a card; the
    // second byte is 01 now that slot 1 is powered, against 00 before.
    EXPECT_EQ(h.Reader({0xB0, 0x00, 0x00, 0x00, 0x02}), (Bytes{0x01, 0x01, 0x90, 0x00}));
    // Neither a card frame to slot 2 nor its power-down moves the status away from slot 1.
    EXPECT_EQ(h.Apdu(2, {0x00, 0xEE, 0x00, 0x00, 0x00}), Sw(0x7002));
    EXPECT_EQ(h.Reader({0xB0, 0x03, 0x00, 0x0E, 0x00}), kOk);
    EXPECT_EQ(h.Reader({0xB0, 0x00, 0x00, 0x00, 0x02}), (Bytes{0x01, 0x01, 0x90, 0x00}));
    // The power-up fails for want of a card, yet it still moves the status to slot 2, as the bit
    // checked below shows.
    EXPECT_EQ(h.PowerUp(2), Sw(0x7002));
    const Bytes status = h.Reader({0xB0, 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(status.size(), 4u);
    EXPECT_TRUE(status[1] & 0x02) << "no card in slot 2";
}

// The card status under each reading, with one slot empty so that the two slots differ.
struct StatusReadingCase {
    const char* name;
    StatusSlot reading;
    // Counted from 1, like the slot numbers of the harness; the test subtracts 1 to index the card
    // array.
    int emptySlot;
    int poweredUp;  // the slot of the last power-up command, 0 for none
    bool noCard;    // what the status says
};

class CardStatusReading : public ::testing::TestWithParam<StatusReadingCase> {};

// Bit 0x02 of the second status byte means no card in the slot that the status speaks for. Since
// exactly one slot is empty, that bit alone tells which slot was read.
TEST_P(CardStatusReading, SpeaksForItsSlot) {
    const StatusReadingCase& c = GetParam();
    FirmwareConfig config;
    config.statusSlot = c.reading;
    config.cards[c.emptySlot - 1] = CardProfile{};
    Harness h(config);
    // The reply is not checked because some cases power up the empty slot on purpose and are
    // refused.
    if (c.poweredUp) h.PowerUp(c.poweredUp);
    const Bytes status = h.Reader({0xB0, 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(status.size(), 4u);
    EXPECT_EQ((status[1] & 0x02) != 0, c.noCard);
}

// The two readings part where slot 2 was the last powered up. With slot 2 empty and its power-up
// refused, LastPoweredUp reads slot 2 and reports no card, while Main still reads slot 1 and
// reports one. With slot 1 empty the answers swap.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardStatusReading,
    ::testing::Values(
        StatusReadingCase{"lastBeforeAnyPowerUpIsSlot1", StatusSlot::LastPoweredUp, 1, 0, true},
        StatusReadingCase{"lastAfterSlot2", StatusSlot::LastPoweredUp, 1, 2, false},
        StatusReadingCase{"lastAfterARefusedSlot2", StatusSlot::LastPoweredUp, 2, 2, true},
        StatusReadingCase{"lastAfterSlot1", StatusSlot::LastPoweredUp, 2, 1, false},
        StatusReadingCase{"mainBeforeAnyPowerUp", StatusSlot::Main, 1, 0, true},
        StatusReadingCase{"mainAfterSlot2", StatusSlot::Main, 1, 2, true},
        StatusReadingCase{"mainAfterARefusedSlot2", StatusSlot::Main, 2, 2, false},
        StatusReadingCase{"mainAfterSlot1", StatusSlot::Main, 2, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderCommands, PowerDownLeavesTheCardDeafUntilPoweredAgain) {
    Harness h;
    h.PowerUp(1);
    // With four bytes and no Le the card returns the status alone, which makes this a short check
    // that it is listening.
    EXPECT_EQ(h.Apdu(1, {0x00, 0xEE, 0x00, 0x00}), kOk);
    EXPECT_EQ(h.Reader({0xB0, 0x03, 0x00, 0x00, 0x00}), kOk);
    // After power-down both the card command and the activate command below get 7003; the same two
    // succeed once PowerUp has run again.
    EXPECT_EQ(h.Apdu(1, {0x00, 0xEE, 0x00, 0x00, 0x00}), Sw(0x7003));
    EXPECT_EQ(h.Reader({0xB0, 0x09, 0x00, 0x01, 0x00}), Sw(0x7003));
    h.PowerUp(1);
    EXPECT_EQ(h.Reader({0xB0, 0x09, 0x00, 0x01, 0x00}), kOk);
    EXPECT_EQ(h.Apdu(1, {0x00, 0xEE, 0x00, 0x00}), kOk);
}

// The fourth byte is a card type, not a slot number: 0E switches off slot 2 and leaves slot 1 on,
// then 01 switches off slot 1. Both slots are powered first so that each effect can be seen.
TEST(ReaderCommands, PowerDownSelectorsNameTheSlots) {
    Harness h;
    h.PowerUp(1);
    h.PowerUp(2);
    h.Reader({0xB0, 0x03, 0x00, 0x0E, 0x00});  // card type 14 after a failed T=1 exchange
    EXPECT_TRUE(h.fw.Powered(1));
    EXPECT_FALSE(h.fw.Powered(2));
    h.Reader({0xB0, 0x03, 0x00, 0x01, 0x00});  // card type 1
    EXPECT_FALSE(h.fw.Powered(1));
}

// The two refusals stay distinct: 6F00 says that a card is there but gives no ATR, 7002 that the
// slot is empty, and an APDU to the empty slot gets 7002 as well.
TEST(ReaderCommands, EmptySlotAndMemoryCardRefuseAnAtr) {
    FirmwareConfig c;
    c.cards[0] = *ParseCardProfile("memory:A2131091");
    c.cards[1] = CardProfile{};
    Harness h(c);
    EXPECT_EQ(h.PowerUp(1), Sw(0x6F00));
    EXPECT_EQ(h.PowerUp(2), Sw(0x7002));
    EXPECT_EQ(h.Apdu(2, {0x00, 0xEE, 0x00, 0x00, 0x00}), Sw(0x7002));
}

TEST(ReaderCommands, AtrOverrideIsPassedAsItStands) {
    FirmwareConfig c;
    // Only the ATR is replaced; the rest of the default profile for slot 1 stays. The two bytes
    // come back unchanged with 9000 after them.
    c.cards[0].atr = {0x3B, 0x00};
    Harness h(c);
    EXPECT_EQ(h.PowerUp(1), (Bytes{0x3B, 0x00, 0x90, 0x00}));
}

}  // namespace
}  // namespace qv::emu::test
