// Faults on request, each for a window of frames.
#include <gtest/gtest.h>

#include "harness.h"

namespace qv::emu::test {
namespace {

using namespace qv::emu::app;

const Bytes kOk = Sw(0x9000);
const Bytes kStatus = {0xB0, 0x00, 0x00, 0x00, 0x02};
const Bytes kReset = {0xB0, 0xE1, 0x00, 0x00};

// Bytes that could be taken for the address at the head of a reply, such as 0x0F from the reader
// itself. Junk holding one of them could make the host start a frame too early.
bool IsStartByte(std::uint8_t b) {
    return b == 0x00 || b == 0x01 || b == 0x0E || b == 0x0F;
}

TEST(Faults, SilenceLeavesTheFrameUnheardForItsWindowOnly) {
    Harness h;
    // The window is two frames: the power-up and the first reset are swallowed, and the second
    // reset is heard. The power-up is among them so that a frame acted on in silence would show as
    // a powered slot.
    h.fw.FaultNext(FaultKind::Silence, 2, 0);
    EXPECT_TRUE(h.Send(0xF0, 0x00, {0xB0, 0x02, 0x01, 0x01, 0x21}).empty());
    EXPECT_TRUE(h.Send(0xF0, 0x00, kReset).empty());
    EXPECT_FALSE(h.fw.Powered(1)) << "a frame the reader did not hear changes nothing";
    EXPECT_EQ(h.Reader(kReset), kOk);
}

TEST(Faults, JunkBeforeTheReplyHoldsNoStartByte) {
    Harness h;
    h.fw.FaultNext(FaultKind::Junk, 1, 12);
    const Bytes all = Joined(h.Send(0xF0, 0x00, kReset));
    // 12 junk bytes come first, then the 7 bytes of a status word reply; decoding therefore starts
    // at offset 12.
    ASSERT_EQ(all.size(), 12u + 7u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_FALSE(IsStartByte(all[i])) << i;
    EXPECT_EQ(DecodeFrame(all, 12)->data, kOk);
    EXPECT_EQ(Joined(h.Send(0xF0, 0x00, kReset)).size(), 7u);
}

TEST(Faults, BadSumSpoilsOnlyTheCheckValue) {
    Harness h;
    h.fw.FaultNext(FaultKind::BadSum);
    const Bytes all = Joined(h.Send(0xF0, 0x00, kReset));
    ASSERT_EQ(all.size(), 7u);
    EXPECT_FALSE(DecodeFrame(all));
    // Address, control, length and data arrive intact, so the decoding failure above can come from
    // the last two bytes alone.
    EXPECT_EQ(Bytes(all.begin(), all.begin() + 5), (Bytes{0x0F, 0x00, 0x02, 0x90, 0x00}));
}

TEST(Faults, GapCutsTheReplyInTwoBurstsFurtherApartThanTheHostWaits) {
    Harness h;
    h.fw.FaultNext(FaultKind::Gap, 1, 60);
    const auto bursts = h.Send(0xF0, 0x00, kStatus);
    ASSERT_EQ(bursts.size(), 2u);
    // The gap is measured from the end of the first burst, not its start, with 10 bits a byte on
    // the line; the fault's value of 60 is in milliseconds.
    const std::uint64_t firstEnd = bursts[0].atUs + bursts[0].bytes.size() * 10'000'000ull / 9600;
    EXPECT_GE(bursts[1].atUs - firstEnd, 60'000u);
    EXPECT_EQ(DecodeFrame(Joined(bursts))->data, (Bytes{0x03, 0x00, 0x90, 0x00}));
}

class T1Faults : public ::testing::Test {
  protected:
    // Slot 2 holds the T=1 card. The resynch after power-up starts the sequence numbers at 0,
    // which the tests below count on.
    void SetUp() override {
        h.PowerUp(2);
        h.Resynch(2);
    }
    Harness h;
};

TEST_F(T1Faults, NoBlockReportStandsInForTheBlockWhichTheCardSendsAgainOnRequest) {
    h.fw.FaultNext(FaultKind::NoBlock);
    const LinkFrame report = h.Exchange(0x10, pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00, 0x03});
    EXPECT_EQ(report.addr, 0x0E);
    EXPECT_EQ(report.ctrl, 0x00);
    EXPECT_EQ(report.data, (Bytes{0x70, 0x07}));
    // R(0) asks for the block with N(S) 0, the one the report took the place of; it must come
    // unchanged, with three echo bytes and the status word.
    const T1Block b = h.Block(pcb::R(0));
    EXPECT_EQ(b.pcb, pcb::I(0, false));
    EXPECT_EQ(b.inf, Cat(Pattern(3), kOk));
    // A value given with the fault becomes the second byte of the report, in place of the default
    // 0x07.
    h.fw.FaultNext(FaultKind::NoBlock, 1, 0x12);
    EXPECT_EQ(h.Exchange(0x10, pcb::R(0), {}).data, (Bytes{0x70, 0x12}));
}

TEST_F(T1Faults, WrongNsInvertsTheSequenceBitOfThatBlockOnly) {
    // 64 echo bytes and the status word make 66, sent as 32, 32 and 2. The middle block thus has
    // N(S) 1 with more data to follow, and that is the one the fault spoils.
    const T1Block first = h.Block(pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00, 0x40});
    ASSERT_EQ(first.pcb, pcb::I(0, true));
    h.fw.FaultNext(FaultKind::WrongNs);
    EXPECT_EQ(h.Block(pcb::R(1)).pcb, pcb::I(0, true)) << "N(S) 1 sent as 0";
    // The host asks for N(S) 1 again because it got 0; the fault's single frame is used up, so the
    // same block now carries its true number.
    EXPECT_EQ(h.Block(pcb::R(1)).pcb, pcb::I(1, true)) << "asked again, sent right";
}

TEST_F(T1Faults, EndlessChainKeepsMSetWithFillerWhileItHolds) {
    // A count of 0 keeps the fault on without end. The echo of one byte would otherwise fit a
    // single block with the more-data bit clear.
    h.fw.FaultNext(FaultKind::Endless, 0, 0);
    T1Block b = h.Block(pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00, 0x01});
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(pcb::IsI(b.pcb));
        ASSERT_TRUE(pcb::More(b.pcb));
        EXPECT_EQ(b.inf, Bytes(32, T1Card::kFiller));
        b = h.Block(pcb::R(pcb::Ns(b.pcb) ^ 1));
    }
}

TEST(Faults, RemovedCardIsGoneForTheWindowAndComesBackUnpowered) {
    Harness h;
    h.PowerUp(1);
    h.fw.FaultNext(FaultKind::Removed, 2, 0);
    // This frame and the status request after it fill the window of two. The third frame finds the
    // card back but without power, so the report changes from 70 02 to 70 03.
    EXPECT_EQ(h.Apdu(1, {0x00, kInsEcho, 0x00, 0x00, 0x00}), Sw(0x7002));
    const Bytes status = h.Reader(kStatus);
    EXPECT_TRUE(status[1] & 0x02);
    EXPECT_FALSE(h.fw.Present(1));
    EXPECT_EQ(h.Apdu(1, {0x00, kInsEcho, 0x00, 0x00, 0x00}), Sw(0x7003));
    EXPECT_TRUE(h.fw.Present(1));
    h.PowerUp(1);
    // Without an Le the echo brings no data back, just the status word.
    EXPECT_EQ(h.Apdu(1, {0x00, kInsEcho, 0x00, 0x00}), kOk);
}

TEST(Faults, RemovalCanNameTheSlot) {
    Harness h;
    h.PowerUp(1);
    h.PowerUp(2);
    h.fw.FaultNext(FaultKind::Removed, 0, 2);
    // The removal takes effect when a frame arrives, so a reset that leaves the slots' power alone
    // serves to set it off, and again below to end it.
    h.Reader(kReset);
    EXPECT_FALSE(h.fw.Present(2));
    EXPECT_TRUE(h.fw.Powered(1));
    h.fw.Faults().Clear();
    h.Reader(kReset);
    EXPECT_TRUE(h.fw.Present(2));
    EXPECT_FALSE(h.fw.Powered(2));
}

TEST(Faults, AHandCanTakeACardOutAndPutItBack) {
    Harness h;
    h.PowerUp(1);
    h.fw.SetPresent(1, false);
    EXPECT_EQ(h.Apdu(1, {0x00, kInsEcho, 0x00, 0x00, 0x00}), Sw(0x7002));
    // Putting the card back does not restore its power, so the host has to power it up again
    // before any command.
    h.fw.SetPresent(1, true);
    EXPECT_EQ(h.Apdu(1, {0x00, kInsEcho, 0x00, 0x00, 0x00}), Sw(0x7003));
}

struct ParseCase {
    const char* text;
    bool ok;
    FaultKind kind;
    std::uint32_t value, first, count;
};

class FaultText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FaultText, Parses) {
    const ParseCase& c = GetParam();
    const auto f = ParseFault(c.text);
    ASSERT_EQ(f.has_value(), c.ok) << c.text;
    // A rejected text holds no fault to compare, and its expected fields are mere fillers.
    if (!f) return;
    EXPECT_EQ(f->kind, c.kind);
    EXPECT_EQ(f->value, c.value);
    EXPECT_EQ(f->first, c.first);
    EXPECT_EQ(f->count, c.count);
}

// The text is a kind, then optionally =value, @first and :count. Without @ the fault starts at
// frame 1 and has no end, count 0; with @ but no count it lasts one frame. So junk=12@5:2 covers
// frames 5 and 6. Gap and ifs fall back to the values 60 and 32. Frames count from 1, which is why
// @0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultText,
    ::testing::Values(
        ParseCase{"silence", true, FaultKind::Silence, 0, 1, 0},
        ParseCase{"silence@3", true, FaultKind::Silence, 0, 3, 1},
        ParseCase{"junk=12@5:2", true, FaultKind::Junk, 12, 5, 2},
        ParseCase{"gap", true, FaultKind::Gap, 60, 1, 0},
        ParseCase{"noblock=0x12", true, FaultKind::NoBlock, 0x12, 1, 0},
        ParseCase{"wtx=6@7:0", true, FaultKind::WtxRequest, 6, 7, 0},
        ParseCase{"ifs", true, FaultKind::IfsRequest, 32, 1, 0},
        ParseCase{"removed=2@4", true, FaultKind::Removed, 2, 4, 1},
        ParseCase{"abort@1:3", true, FaultKind::AbortRequest, 0, 1, 3},
        ParseCase{"removed=3", false, {}, 0, 0, 0}, ParseCase{"wtx=256", false, {}, 0, 0, 0},
        ParseCase{"silence@0", false, {}, 0, 0, 0}, ParseCase{"silence@", false, {}, 0, 0, 0},
        ParseCase{"junk=x", false, {}, 0, 0, 0}, ParseCase{"thunder", false, {}, 0, 0, 0}));

}  // namespace
}  // namespace qv::emu::test
