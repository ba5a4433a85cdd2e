// APDUs to a T=1 card through the exported entry point: how the command is laid out in the
// blocks, where the blocks go for each card type, and the exchange after a power-down.
#include <gtest/gtest.h>

#include "t1_fixture.h"

namespace qv::test {
namespace {

struct LayoutCase {
    const char* name;
    Bytes apdu;
    Bytes withLe;  // what the card receives with the trailing Le (the exports' default)
    Bytes asIs;    // and with commands as written (the driver's and qvcard's)
};

class T1ApduLayout
    : public ::testing::TestWithParam<std::tuple<T1Apdu, LayoutCase>> {};

TEST_P(T1ApduLayout, CardReceivesTheCommandAsLaidOut) {
    const auto& [setting, c] = GetParam();
    T1Bench bench;
    bench.lib.Settings.T1Command = setting;
    bench.card.Resync()
        .Expect(0x00, setting == T1Apdu::AsIs ? c.asIs : c.withLe)
        .Block(0x00, Hex("01 90 00"));

    const Outcome o = bench.Apdu(c.apdu);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("01 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
}

// Le 00 (256 bytes) is written, and stays, in cases 2 and 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, T1ApduLayout,
    ::testing::Combine(
        ::testing::Values(T1Apdu::WithLe, T1Apdu::AsIs),
        ::testing::Values(
            LayoutCase{"Case1", Hex("00 A4 04 00"), Hex("00 A4 04 00 00"), Hex("00 A4 04 00")},
            LayoutCase{"Case2", Hex("00 B0 00 00 10"), Hex("00 B0 00 00 10"),
                       Hex("00 B0 00 00 10")},
            LayoutCase{"Case2Le00", Hex("00 B0 00 00 00"), Hex("00 B0 00 00 00"),
                       Hex("00 B0 00 00 00")},
            LayoutCase{"Case3", Hex("00 D6 00 00 02 11 22"), Hex("00 D6 00 00 02 11 22 00"),
                       Hex("00 D6 00 00 02 11 22")},
            LayoutCase{"Case3SelectNoData", Hex("00 A4 00 0C 02 3F 00"),
                       Hex("00 A4 00 0C 02 3F 00 00"), Hex("00 A4 00 0C 02 3F 00")},
            LayoutCase{"Case4", Hex("00 A4 04 00 02 3F 00 1C"), Hex("00 A4 04 00 02 3F 00 1C"),
                       Hex("00 A4 04 00 02 3F 00 1C")},
            LayoutCase{"Case4Le00", Hex("00 A4 04 00 02 3F 00 00"),
                       Hex("00 A4 04 00 02 3F 00 00"), Hex("00 A4 04 00 02 3F 00 00")})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == T1Apdu::AsIs ? "AsIs_" : "WithLe_") +
               std::get<1>(info.param).name;
    });

// A type-14 card: the resynchronisation goes to its frame address, every other block of the
// exchange (I-blocks, R-blocks, S-responses) to the node address 0x10.
TEST(T1Apdu, Type14CardGetsOnlyTheResynchAtItsFrameAddress) {
    T1Bench bench;
    bench.lib.rs.IfdSelect = 1;
    const Bytes apdu = Cat({Hex("80 E2 00 00 23"), Pattern(35), Hex("00")});
    bench.card.Resync(0xE0)
        .Expect(0x20, Bytes(apdu.begin(), apdu.begin() + 32))
        .Block(0xC3, {0x01})
        .Expect(0xE3, {0x01})
        .Block(0x90)
        .Expect(0x40, Bytes(apdu.begin() + 32, apdu.end()))
        .Block(0x20, Hex("AA"))
        .Expect(0x90)
        .Block(0x40, Hex("BB 90 00"));

    const Outcome o = bench.Apdu(apdu);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("AA BB 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
    EXPECT_EQ(bench.lib.rs.CardType, 14);
}

// The power-down after a failed resynchronisation clears the T=1 flag of the reader state; the
// next APDU takes the protocol from the port's slot again.
TEST(T1Apdu, ExchangeAfterPowerDownStillSpeaksT1) {
    T1Bench bench;
    const Bytes apdu = Hex("00 B0 00 00 02");
    bench.card.Resync().Expect(0x00, apdu).NoBlock();
    bench.card.Expect(0x80).NoBlock().Expect(0x80).NoBlock();
    bench.card.Expect(0xC0).Expect(0xC0).Expect(0xC0);  // silence
    bench.card.Any().Raw(kReplyOk);                     // the power-down
    bench.card.Resync().Expect(0x00, apdu).Block(0x00, Hex("12 34 90 00"));

    bench.Apdu(apdu);
    ASSERT_EQ(bench.FramesWritten().back(), PowerDownFrame(1));
    EXPECT_EQ(bench.lib.rs.UseT1, 0);
    const Outcome o = bench.Apdu(apdu);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, Hex("12 34 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
    EXPECT_EQ(bench.lib.rs.UseT1, 1);
}

}  // namespace
}  // namespace qv::test
