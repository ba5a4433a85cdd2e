// The T=1 card side, block by block, as the host drives it: RESYNCH to the slot's address,
// every other block to 10.
#include <gtest/gtest.h>

#include "atr.h"
#include "harness.h"

namespace qv::emu::test {
namespace {

using namespace qv::emu::app;

const Bytes kOk = Sw(0x9000);

// The T=1 card's ATR with IFSC 32, so that host chaining starts at 33 bytes.
Bytes AtrIfsc32() {
    Bytes atr = DefaultT1Atr();
    atr[6] = 0x20;  // TA3
    atr.back() = AtrCheck(Bytes(atr.begin(), atr.end() - 1));
    return atr;
}

FirmwareConfig T1InSlot2(Bytes atr = {}) {
    FirmwareConfig c;
    c.cards[1] = CardProfile{CardKind::T1, std::move(atr), {}};
    return c;
}

// A well-behaved host exchange: the command cut at ifsc, the response chain acknowledged.
struct Exchanged {
    Bytes response;
    std::vector<std::uint8_t> cardPcbs;
};
Exchanged Exchange(Harness& h, int slot, const Bytes& apdu, std::size_t ifsc) {
    Exchanged x;
    EXPECT_EQ(h.Resynch(slot).pcb, pcb::kResynchResponse);
    int ns = 0;
    T1Block got;
    for (std::size_t pos = 0; pos < apdu.size() || pos == 0;) {
        const std::size_t n = std::min(ifsc, apdu.size() - pos);
        const bool more = pos + n < apdu.size();
        got = h.Block(pcb::I(ns, more), Bytes(apdu.begin() + pos, apdu.begin() + pos + n));
        x.cardPcbs.push_back(got.pcb);
        pos += n;
        ns ^= 1;
        if (!more) break;
        EXPECT_EQ(got.pcb, pcb::R(ns)) << "acknowledgement names the next N(S)";
    }
    for (int guard = 0; guard < 64; ++guard) {
        EXPECT_TRUE(pcb::IsI(got.pcb));
        x.response.insert(x.response.end(), got.inf.begin(), got.inf.end());
        if (!pcb::More(got.pcb)) break;
        got = h.Block(pcb::R(pcb::Ns(got.pcb) ^ 1));
        x.cardPcbs.push_back(got.pcb);
    }
    return x;
}

TEST(T1Card, ResynchAnswersE0AndStartsBothSequencesAtZero) {
    FirmwareConfig c;
    c.cards[0] = CardProfile{CardKind::T1, {}, {}};
    Harness h(c);
    h.PowerUp(1);
    const LinkFrame r = h.Exchange(0x10, 0xC0, {});
    EXPECT_EQ(r.addr, 0x01);
    EXPECT_EQ(r.ctrl, 0xE0);
    EXPECT_TRUE(r.data.empty());
    const Bytes echo1 = {0x00, kInsEcho, 0x00, 0x00};
    EXPECT_EQ(h.Block(pcb::I(0, false), echo1).pcb, pcb::I(0, false));
    EXPECT_EQ(h.Block(pcb::I(1, false), echo1).pcb, pcb::I(1, false));
    h.Resynch(1);
    const T1Block again = h.Block(pcb::I(0, false), echo1);
    EXPECT_EQ(again.pcb, pcb::I(0, false));
    EXPECT_EQ(again.inf, kOk);
}

class T1Echo : public ::testing::TestWithParam<EchoCase> {};

// The host lays T=1 commands out with a trailing Le, 00 for cases 1 and 3.
TEST_P(T1Echo, EveryCaseAndSizeComesBackAsSent) {
    const auto [apduCase, n] = GetParam();
    Harness h(T1InSlot2(AtrIfsc32()));
    h.PowerUp(2);
    const auto le = static_cast<std::uint8_t>(n);
    const Bytes data = Pattern(n, 0x11);
    Bytes cmd = {0x00, kInsEcho, 0x00, 0x00};
    Bytes want = kOk;
    switch (apduCase) {
        case 1:
            cmd.push_back(0x00);
            want = Cat(Pattern(256), kOk);
            break;
        case 2:
            cmd.push_back(le);
            want = Cat(Pattern(n), kOk);
            break;
        case 3:
            // The trailing Le 00 asks for up to 256 bytes: the data comes back.
            cmd = Cat(Cat(cmd, {le}), Cat(data, {0x00}));
            want = Cat(data, kOk);
            break;
        case 4:
            cmd = Cat(Cat(cmd, {le}), Cat(data, {le}));
            want = Cat(data, kOk);
            break;
    }
    const Exchanged x = Exchange(h, 2, cmd, 32);
    EXPECT_EQ(x.response, want);
}

INSTANTIATE_TEST_SUITE_P(Sizes, T1Echo, ::testing::ValuesIn(EchoCases()), EchoCaseName);

// A strict card holds the host to the APDU's case: an Le on a command that returns no data is a
// wrong length; the same command as written, and every command that may return data, pass.
TEST(T1Card, AStrictCardRefusesAnLeOnACommandThatReturnsNoData) {
    struct Case {
        const char* name;
        Bytes apdu;
        Bytes strict;   // the strict card's answer
        Bytes lenient;  // and the usual card's
    };
    const Bytes selectDf = {0x00, kInsSelect, kSelectByAid, kSelectNoData, sizeof kAid};
    const Bytes aid(std::begin(kAid), std::end(kAid));
    const Bytes update = {0x00, kInsUpdateBinary, 0x00, 0x00, 0x02, 0x12, 0x34};
    const Case cases[] = {
        {"SELECT P2 0C as written", Cat(selectDf, aid), kOk, kOk},
        {"SELECT P2 0C with Le", Cat(Cat(selectDf, aid), {0x00}), Sw(0x6700), kOk},
        {"UPDATE BINARY as written", update, kOk, kOk},
        {"UPDATE BINARY with Le", Cat(update, {0x00}), Sw(0x6700), kOk},
        {"VERIFY with Le", {0x00, kInsVerify, 0x00, 0x81, 0x01, 0x31, 0x00}, Sw(0x6700),
         Sw(0x6D00)},
        {"VERIFY as written", {0x00, kInsVerify, 0x00, 0x81, 0x01, 0x31}, Sw(0x6D00), Sw(0x6D00)},
        // A T=1 card's case 1 travels as four bytes; a trailing Le 00 asks for 256 bytes.
        {"ECHO with Le", {0x00, kInsEcho, 0x01, 0x02, 0x00}, Cat(Pattern(2), kOk),
         Cat(Pattern(2), kOk)},
    };
    for (const bool strict : {true, false}) {
        FirmwareConfig c = T1InSlot2();
        c.cards[1].strict = strict;
        Harness h(c);
        h.PowerUp(2);
        for (const Case& k : cases) {
            // Each update goes to the updatable file of the application's DF.
            Exchange(h, 2, Cat(selectDf, aid), 254);
            Exchange(h, 2, {0x00, kInsSelect, kSelectEfInDf, kSelectNoData, 0x02, 0x01, 0x02},
                     254);
            EXPECT_EQ(Exchange(h, 2, k.apdu, 254).response, strict ? k.strict : k.lenient)
                << k.name << (strict ? ", strict" : ", lenient");
        }
    }
}

// Strictness is the T=1 card's: a T=0 command always carries its fifth byte.
TEST(T0Card, IsNeverStrict) {
    FirmwareConfig c;
    c.cards[0].strict = true;
    Harness h(c);
    h.PowerUp(1);
    EXPECT_EQ(h.Exchange(0x10, 0x00, {0x00, kInsVerify, 0x00, 0x81, 0x00}).data, Sw(0x6D00));
}

TEST(T1Card, ChainsBothWaysWithIfsc32AndIfsd32) {
    Harness h(T1InSlot2(AtrIfsc32()));
    h.PowerUp(2);
    // 261 bytes out: eight blocks of 32 and one of 5, each chained block acknowledged.
    const Bytes cmd = Cat(Cat({0x00, kInsEcho, 0x00, 0x00, 0xFF}, Pattern(255, 1)), {0xFF});
    const Exchanged x = Exchange(h, 2, cmd, 32);
    const std::vector<std::uint8_t> acks = {0x90, 0x80, 0x90, 0x80, 0x90, 0x80, 0x90, 0x80};
    ASSERT_GE(x.cardPcbs.size(), 9u);
    EXPECT_EQ(std::vector<std::uint8_t>(x.cardPcbs.begin(), x.cardPcbs.begin() + 8), acks);
    // 257 bytes back: eight blocks of 32 with M and N(S) 0, 1, 0, ... and a last byte alone.
    const std::vector<std::uint8_t> blocks = {0x20, 0x60, 0x20, 0x60, 0x20, 0x60, 0x20, 0x60, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(x.cardPcbs.begin() + 8, x.cardPcbs.end()), blocks);
    EXPECT_EQ(x.response, Cat(Pattern(255, 1), kOk));
}

TEST(T1Card, AcceptsBlocksUpToItsIfscAndRefusesLonger) {
    Harness h;  // default ATR: IFSC 254
    h.PowerUp(2);
    h.Resynch(2);
    EXPECT_EQ(h.Block(pcb::I(0, true), Bytes(254, 0x00)).pcb, pcb::R(1));
    const T1Block refused = h.Block(pcb::I(1, true), Bytes(255, 0x00));
    EXPECT_EQ(refused.pcb, pcb::R(1, pcb::kRError)) << "N(R) still asks for the refused block";
}

TEST(T1Card, RepeatsABlockTheHostAsksForAgain) {
    Harness h(T1InSlot2());
    h.PowerUp(2);
    h.Resynch(2);
    const T1Block first = h.Block(pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00, 0x50});
    ASSERT_EQ(first.pcb, pcb::I(0, true));
    // R-block naming the card's own N(S): that block again, the same bytes.
    const T1Block again = h.Block(pcb::R(0));
    EXPECT_EQ(again.pcb, first.pcb);
    EXPECT_EQ(again.inf, first.inf);
    const T1Block second = h.Block(pcb::R(1));
    EXPECT_EQ(second.pcb, pcb::I(1, true));
    EXPECT_EQ(second.inf, Pattern(32, 32));
    const T1Block last = h.Block(pcb::R(0));
    ASSERT_EQ(last.pcb, pcb::I(0, false));
    EXPECT_EQ(last.inf, Cat(Pattern(16, 64), kOk));
    // The last block is asked for again with either N(R): it is repeated.
    EXPECT_EQ(h.Block(pcb::R(1)).inf, last.inf);
    EXPECT_EQ(h.Block(pcb::R(0)).pcb, last.pcb);
}

TEST(T1Card, RepeatsItsAcknowledgementWhileTheHostChains) {
    Harness h;
    h.PowerUp(2);
    h.Resynch(2);
    EXPECT_EQ(h.Block(pcb::I(0, true), Bytes(10, 0x00)).pcb, pcb::R(1));
    EXPECT_EQ(h.Block(pcb::R(0)).pcb, pcb::R(1));
    // A repeat of the block the card already took is not taken twice.
    EXPECT_EQ(h.Block(pcb::I(0, true), Bytes(10, 0x00)).pcb, pcb::R(1));
    const T1Block r = h.Block(pcb::I(1, false), {0x00, kInsEcho, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.pcb, pcb::I(0, false));
    EXPECT_EQ(r.inf, Sw(0x6700)) << "the ten zero bytes and the echo make no APDU";
}

TEST(T1Card, HostIfsRequestSetsTheSizeOfTheCardsBlocks) {
    Harness h;
    h.PowerUp(2);
    h.Resynch(2);
    const T1Block ifs = h.Block(pcb::kIfsRequest, {0x10});
    EXPECT_EQ(ifs.pcb, pcb::kIfsResponse);
    EXPECT_EQ(ifs.inf, (Bytes{0x10}));
    const T1Block b = h.Block(pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00, 0x20});
    EXPECT_EQ(b.pcb, pcb::I(0, true));
    EXPECT_EQ(b.inf.size(), 16u);
    EXPECT_EQ(h.Block(pcb::kAbortRequest).pcb, pcb::kAbortResponse);
}

// The IFSD lasts from one command to the next, until a resynchronisation returns it to 32.
TEST(T1Card, TheHostsIfsdLastsUntilAResynchronisation) {
    Harness h;
    h.PowerUp(2);
    h.Resynch(2);
    ASSERT_EQ(h.Block(pcb::kIfsRequest, {0xFE}).pcb, pcb::kIfsResponse);
    const Bytes echo255 = {0x00, kInsEcho, 0x00, 0x00, 0xFF};
    // Two commands, the host's N(S) 0 then 1; each answer is 254 bytes and the last 3.
    for (int ns : {0, 1}) {
        const T1Block first = h.Block(pcb::I(ns, false), echo255);
        EXPECT_EQ(first.pcb, pcb::I(0, true));
        EXPECT_EQ(first.inf, Pattern(254));
        const T1Block last = h.Block(pcb::R(1));
        EXPECT_EQ(last.pcb, pcb::I(1, false));
        EXPECT_EQ(last.inf, Cat({0xFE}, kOk));
    }
    h.Resynch(2);
    EXPECT_EQ(h.Block(pcb::I(0, false), echo255).inf.size(), 32u);
}

TEST(T1Card, OwnIfsRequestComesFirstThenTheAnswerAndTheNewLimitHolds) {
    Harness h;
    h.PowerUp(2);
    h.Resynch(2);
    h.fw.FaultNext(FaultKind::IfsRequest, 1, 0x10);
    const T1Block req = h.Block(pcb::I(0, true), Bytes(20, 0x00));
    EXPECT_EQ(req.pcb, pcb::kIfsRequest);
    EXPECT_EQ(req.inf, (Bytes{0x10}));
    EXPECT_EQ(h.Block(pcb::kIfsResponse, {0x10}).pcb, pcb::R(1)) << "then the acknowledgement";
    EXPECT_EQ(h.Block(pcb::I(1, true), Bytes(17, 0x00)).pcb, pcb::R(1, pcb::kRError));
    EXPECT_EQ(h.Block(pcb::I(1, true), Bytes(16, 0x00)).pcb, pcb::R(0));
}

TEST(T1Card, WtxRequestThenTheAnswerComesLateByTheTimeAsked) {
    Harness h;
    h.PowerUp(2);
    h.Resynch(2);
    h.fw.FaultNext(FaultKind::WtxRequest, 1, 3);
    const T1Block req = h.Block(pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00, 0x02});
    EXPECT_EQ(req.pcb, pcb::kWtxRequest);
    EXPECT_EQ(req.inf, (Bytes{0x03}));
    const std::uint64_t sentAt = h.now;
    const auto bursts = h.Send(0x10, pcb::kWtxResponse, {0x03});
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_GE(bursts[0].atUs - sentAt, 800'000u);
    EXPECT_LT(bursts[0].atUs - sentAt, 900'000u);
    const auto block = DecodeFrame(bursts[0].bytes);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->ctrl, pcb::I(0, false));
    EXPECT_EQ(block->data, Cat(Pattern(2), kOk));
}

TEST(T1Card, AbortRequestThenTheTurnGoesBackWithAnRBlock) {
    Harness h;
    h.PowerUp(2);
    h.Resynch(2);
    EXPECT_EQ(h.Block(pcb::I(0, true), Bytes(10, 0x00)).pcb, pcb::R(1));
    h.fw.FaultNext(FaultKind::AbortRequest);
    EXPECT_EQ(h.Block(pcb::I(1, true), Bytes(10, 0x00)).pcb, pcb::kAbortRequest);
    // The R-block names another N(S) than the host's last: the host reads it as the end.
    EXPECT_EQ(h.Block(pcb::kAbortResponse).pcb, pcb::R(0));
    // The chain is gone: a fresh command stands alone.
    const T1Block r = h.Block(pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00});
    EXPECT_EQ(r.inf, kOk);
}

TEST(T1Card, SlotTwoBlocksTravelOnAddress10AndComeBackFrom0E) {
    Harness h;  // T=0 in slot 1, T=1 in slot 2
    h.PowerUp(1);
    h.PowerUp(2);
    EXPECT_EQ(h.Exchange(0xE0, pcb::kResynchRequest, {}).addr, 0x0E);
    const LinkFrame block = h.Exchange(0x10, pcb::I(0, false), {0x00, kInsEcho, 0x00, 0x00, 0x01});
    EXPECT_EQ(block.addr, 0x0E);
    EXPECT_EQ(block.data, Cat({0x00}, kOk));
    // After the last I-block the host may still ask for it again...
    const LinkFrame again = h.Exchange(0x10, pcb::R(0), {});
    EXPECT_EQ(again.addr, 0x0E);
    EXPECT_EQ(again.data, block.data);
    // ...and a T=0 command to 10 is taken for one more block of the exchange...
    const LinkFrame stray = h.Exchange(0x10, 0x00, {0x00, kInsEcho, 0x00, 0x00, 0x02});
    EXPECT_EQ(stray.addr, 0x0E);
    // ...until a reader command ends it: then 10 is the T=0 card's in slot 1.
    h.Reader({0xB0, 0x00, 0x00, 0x00, 0x02});
    const LinkFrame t0 = h.Exchange(0x10, 0x00, {0x00, kInsEcho, 0x00, 0x00, 0x02});
    EXPECT_EQ(t0.addr, 0x01);
    EXPECT_EQ(t0.data, Cat(Pattern(2), kOk));
}

TEST(T1Card, SlotOneT1CardIsReachedOn10Throughout) {
    FirmwareConfig c;
    c.cards[0] = CardProfile{CardKind::T1, {}, {}};
    Harness h(c);
    h.PowerUp(1);
    h.PowerUp(2);
    const Exchanged one = Exchange(h, 1, {0x00, kInsEcho, 0x00, 0x00, 0x03}, 240);
    EXPECT_EQ(one.response, Cat(Pattern(3), kOk));
    const Exchanged two = Exchange(h, 2, {0x00, kInsEcho, 0x00, 0x00, 0x04}, 240);
    EXPECT_EQ(two.response, Cat(Pattern(4), kOk));
    const Exchanged oneAgain = Exchange(h, 1, {0x00, kInsEcho, 0x00, 0x00, 0x05}, 240);
    EXPECT_EQ(oneAgain.response, Cat(Pattern(5), kOk));
}

TEST(T1Card, ApplicationIsTheSameAsOnT0) {
    Harness h;
    h.PowerUp(2);
    const Bytes select = Cat({0x00, kInsSelect, kSelectByAid, 0x0C, sizeof kAid},
                             Cat(Bytes(std::begin(kAid), std::end(kAid)), {0x00}));
    EXPECT_EQ(Exchange(h, 2, select, 240).response, kOk);
    EXPECT_EQ(Exchange(h, 2, {0x00, kInsSelect, 0x00, 0x0C, 0x02, 0x01, 0x02, 0x00}, 240).response,
              kOk);
    EXPECT_EQ(Exchange(h, 2, {0x00, kInsReadBinary, 0x00, 0x00, 0x00}, 240).response,
              Cat(Pattern(256), kOk));
    EXPECT_EQ(Exchange(h, 2, {0x00, 0x12, 0x00, 0x00, 0x00}, 240).response, Sw(0x6D00));
}

}  // namespace
}  // namespace qv::emu::test
