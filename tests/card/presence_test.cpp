// Asking the reader whether a card is in, and switching the card off.
#include <gtest/gtest.h>

#include "card_fixture.h"

namespace qv::test {
namespace {

// The last byte, 02, matches the two data bytes that the full replies below carry ahead of their
// status word.
const Bytes kCardStatus = Hex("B0 00 00 00 02");
// Neither 0 nor 1, the two answers a successful check gives, so a call that writes the presence
// byte when it must not is caught whichever answer it writes.
constexpr std::uint8_t kUnwritten = 0x77;

struct PresenceCase {
    const char* name;
    Bytes reply;
    std::uint8_t present;
};
// GoogleTest finds this overload by the argument's namespace and prints the case's name instead of
// a dump of the struct's bytes.
void PrintTo(const PresenceCase& c, std::ostream* os) {
    *os << c.name;
}

// Bit 0x02 of byte 1 alone decides, and a set bit means no card. 0xFD has all the other bits set
// and still gives 1; 0xFF adds 0x02 and gives 0.
const PresenceCase kPresenceCases[] = {
    {"Byte1Clear", Hex("00 00 90 00"), 1},
    {"Byte1NoCardBit", Hex("00 02 90 00"), 0},
    {"Byte1AllButNoCardBit", Hex("00 FD 90 00"), 1},
    {"Byte1AllBits", Hex("00 FF 90 00"), 0},
    // Byte 1 is then the second status byte.
    {"StatusWordOnly", Hex("90 00"), 1},
};

class Presence : public ::testing::TestWithParam<std::tuple<Wire, PresenceCase>> {};

TEST_P(Presence, ByTheNoCardBitOfByte1) {
    const auto& [wire, c] = GetParam();
    CardBench b(wire);
    b.peer.Expect(ToReader(kCardStatus), FromReader(c.reply));
    std::uint8_t present = kUnwritten;
    EXPECT_EQ(Check_Card_Insert(b.lib, &present), QV_OK);
    EXPECT_EQ(present, c.present);
    EXPECT_EQ(b.rs().LastResult, QV_OK);
    EXPECT_EQ(b.Heard().size(), 1u);
    EXPECT_TRUE(b.ScriptMet());
    EXPECT_EQ(b.ReadTimeoutMs(), 5000u);
}

// Each case runs on both wires, so the wire's name goes into the test name: GoogleTest requires
// names to be unique within a suite.
INSTANTIATE_TEST_SUITE_P(Cases, Presence,
                         ::testing::Combine(::testing::Values(Wire::Serial, Wire::Usb),
                                            ::testing::ValuesIn(kPresenceCases)),
                         [](const auto& info) {
                             return std::string(WireName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(PresenceFailure, StatusWordLeavesThePresenceByte) {
    CardBench b;
    // Byte 1 is 02, which would read as "no card" and store 0 if the status word were not checked
    // before the presence byte is written.
    b.peer.Expect(ToReader(kCardStatus), FromReader(Hex("00 02 6F 00")));
    std::uint8_t present = kUnwritten;
    EXPECT_EQ(Check_Card_Insert(b.lib, &present), QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastResult, QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastSW, 0x6F00);
    EXPECT_EQ(present, kUnwritten);
}

TEST(PresenceFailure, SilentReaderLeavesThePresenceByte) {
    CardBench b;
    b.peer.Silence(3);
    std::uint8_t present = kUnwritten;
    EXPECT_EQ(Check_Card_Insert(b.lib, &present), QV_REPLY_TIMEOUT);
    EXPECT_EQ(b.rs().LastResult, QV_REPLY_TIMEOUT);
    EXPECT_EQ(present, kUnwritten);
}

TEST(PresenceFailure, NoReaderSendsNothing) {
    CardBench b;
    // The bench starts with the port open; clearing the flag must stop both calls before a frame
    // goes out, which the empty list of heard frames confirms.
    b.rs().PortOpen = 0;
    std::uint8_t present = kUnwritten;
    EXPECT_EQ(Check_Card_Insert(b.lib, &present), QV_NO_READER);
    EXPECT_EQ(b.rs().LastResult, QV_NO_READER);
    EXPECT_EQ(present, kUnwritten);
    EXPECT_EQ(ICC_Power_Down(b.lib), QV_NO_READER);
    EXPECT_EQ(b.rs().LastResult, QV_NO_READER);
    EXPECT_TRUE(b.Heard().empty());
}

struct PowerDownCase {
    std::int32_t ifd;
    std::uint8_t powerUpP2;    // the card type the power-up names
    std::uint8_t powerDownP2;  // the selector the power-down names
};
void PrintTo(const PowerDownCase& c, std::ostream* os) {
    *os << "Set_IFD(" << c.ifd << ")";
}

class PowerDown : public ::testing::TestWithParam<PowerDownCase> {};

// The power-down names the slot as it was selected, not the card type of the power-up; the
// card's facts stay as the power-up left them.
TEST_P(PowerDown, NamesTheSelectedSlot) {
    const PowerDownCase& c = GetParam();
    CardBench b;
    Set_IFD(b.lib, c.ifd);
    // This T=1 ATR moves the field size to 240, BWI to 4 and the response time-out to 2451 ms, all
    // away from their defaults, so a power-down that reset them would show.
    b.ScriptAsyncCard(c.powerUpP2, Hex("3B 80 81 31 FE 45 8B 90 00"));
    ASSERT_EQ(b.PowerUp().result, QV_OK);
    // Copies, not references: b.rs() gives access to the live state, and a reference would compare
    // that state with itself after the power-down.
    const ReaderState before = b.rs();
    const PortSlot slotBefore = b.Slot();
    b.peer.Expect(ToReader({0xB0, 0x03, 0x00, c.powerDownP2, 0x00}), FromReader(kSwOk));

    EXPECT_EQ(ICC_Power_Down(b.lib), QV_OK);
    // Two frames from the power-up (power-up and activate), then the power-down.
    EXPECT_EQ(b.Heard().size(), 3u);
    EXPECT_TRUE(b.ScriptMet());
    // The power-down has its own 10 s wait, not the 2451 ms derived from the card's ATR.
    EXPECT_EQ(b.ReadTimeoutMs(), 10000u);

    const ReaderState& rs = b.rs();
    EXPECT_EQ(rs.CardType, before.CardType);
    EXPECT_EQ(rs.TA1, before.TA1);
    EXPECT_EQ(rs.IFSC, before.IFSC);
    EXPECT_EQ(rs.BWI, before.BWI);
    EXPECT_EQ(rs.PowerUpMode, before.PowerUpMode);
    EXPECT_EQ(rs.ResponseTimeoutMs, before.ResponseTimeoutMs);
    EXPECT_EQ(rs.PortOpen, 1);
    EXPECT_EQ(b.Slot().UseT1Type1, slotBefore.UseT1Type1);
    EXPECT_EQ(b.Slot().UseT1Type14, slotBefore.UseT1Type14);
    EXPECT_EQ(b.Slot().IFSC, slotBefore.IFSC);
}

// Slot 3 tells the two selectors apart best: it powers up as card type 0x0E, like slot 1, yet
// powers down as 0x03.
INSTANTIATE_TEST_SUITE_P(Slots, PowerDown,
                         ::testing::Values(PowerDownCase{0, 0x01, 0x00},
                                           PowerDownCase{1, 0x0E, 0x01},
                                           PowerDownCase{3, 0x0E, 0x03}),
                         [](const auto& info) { return "Ifd" + std::to_string(info.param.ifd); });

TEST(PowerDownFailure, ResultPassesThrough) {
    CardBench b;
    b.peer.Expect(ToReader(Hex("B0 03 00 00 00")), FromReader(Hex("6F 00")));
    EXPECT_EQ(ICC_Power_Down(b.lib), QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastResult, QV_STATUS_WORD);
}

}  // namespace
}  // namespace qv::test
