// Cards that would keep a T=1 exchange going for ever, oversized responses, and the S-block
// values that cannot be honoured: each exchange ends with its result within a stated span of
// virtual time.
#include <gtest/gtest.h>

#include <functional>

#include "card/t1_blocks.h"
#include "t1_fixture.h"

namespace qv::test {
namespace {

using Answers = std::vector<Bytes>;
using BlockRule = std::function<Answers(const sim::HostBlock&)>;

// Attempts of one exchange: the first, and the restarts after successful resynchronisations.
constexpr int kAttempts = 4;
// One block out and one answered block back: at 9600 baud a frame of 260 bytes is 271 ms on
// the line, and the serial read ends 40 ms after the reply's last byte.
constexpr std::uint64_t kRoundTripMs = 350;

// A card that resynchronises whenever asked, behind a reader that powers it down on request;
// every other block is answered by `rule`.
sim::T1Script::Rule Hostile(BlockRule rule) {
    return [rule](const sim::HostBlock& b) -> Answers {
        if (b.address == kReaderAddress) return {kReplyOk};
        if (b.pcb == 0xC0) return {CardBlock(0xE0)};
        return rule(b);
    };
}

struct HostileCase {
    const char* name;
    BlockRule (*card)();
    // The span of virtual time within which the exchange must end.
    std::uint64_t (*boundMs)(const T1Bench&);
    int iBlocksPerAttempt;     // I-blocks the host sends in one attempt
    int attempts = kAttempts;  // fewer where the exchange's time budget ends it first
};

class T1HostileCard : public ::testing::TestWithParam<std::tuple<Wire, HostileCase>> {};

TEST_P(T1HostileCard, EndsInPowerDownAnd200WithinItsBound) {
    const auto& [wire, c] = GetParam();
    T1Bench bench(wire);
    bench.card.Otherwise(Hostile(c.card()));
    const std::uint64_t start = bench.os.NowMs();

    const Outcome o = bench.Transact(Hex("00 B0 00 00 02"));

    const std::uint64_t elapsed = bench.os.NowMs() - start;
    EXPECT_EQ(o.result, QV_T1_FAILED);
    EXPECT_LE(elapsed, c.boundMs(bench)) << "virtual ms";
    EXPECT_TRUE(o.storageIntact);
    ASSERT_FALSE(bench.FramesWritten().empty());
    EXPECT_EQ(bench.FramesWritten().back(), PowerDownFrame(1));
    int resyncs = 0, iBlocks = 0;
    for (const sim::HostBlock& b : bench.CardBlocks()) {
        resyncs += b.pcb == 0xC0;
        iBlocks += (b.pcb & 0x80) == 0;
    }
    // The transaction's own resynchronisation, then one before each restart.
    EXPECT_EQ(resyncs, c.attempts);
    EXPECT_EQ(iBlocks, c.attempts * c.iBlocksPerAttempt);
}

// Every block lost: per attempt the I-block and two R-blocks, all answered at once.
BlockRule LosesEveryBlock() {
    return [](const sim::HostBlock&) { return Answers{sim::NoBlockReport()}; };
}
std::uint64_t LosesEveryBlockBound(const T1Bench&) {
    return (kAttempts * (3 + 1) + 1) * kRoundTripMs;
}

// Silent after every block: per attempt three reads wait out the time-out.
BlockRule SilentAfterEveryBlock() {
    return [](const sim::HostBlock&) { return Answers{}; };
}
std::uint64_t SilentBound(const T1Bench& bench) {
    return kAttempts * 3 * bench.SilentReadMs() + (kAttempts + 1) * kRoundTripMs;
}

// Names the N(S) of every I-block: the block goes out once and three times again per attempt.
BlockRule AsksForTheSameBlockForever() {
    return [](const sim::HostBlock& b) { return Answers{CardBlock((b.pcb & 0x40) ? 0x90 : 0x80)}; };
}
std::uint64_t AsksAgainBound(const T1Bench&) {
    return (kAttempts * (4 + 1) + 1) * kRoundTripMs;
}

// Asks for more time after every block: a card that is working on the command is never sent it
// again, so the frame bound of one attempt ends the exchange.
BlockRule WantsMoreTimeForever() {
    return [](const sim::HostBlock&) { return Answers{CardBlock(0xC3, {0x01})}; };
}
std::uint64_t WantsMoreTimeBound(const T1Bench&) {
    return (1024 + 2) * kRoundTripMs;
}

// Asks for the longest extension and then stays silent: the first read of each attempt waits
// the ceiling, the later ones the normal time-out; the third attempt's extension is cut to what
// is left of the budget, and the exchange ends within the budget and one normal read.
BlockRule WtxCeilingThenSilence() {
    return [](const sim::HostBlock& b) {
        return (b.pcb & 0x80) == 0 ? Answers{CardBlock(0xC3, {0xFF})} : Answers{};
    };
}
std::uint64_t WtxCeilingBound(const T1Bench& bench) {
    return t1::kExchangeBudgetMs + bench.SilentReadMs() + 4 * kRoundTripMs;
}

// A response chain of empty I-blocks that never ends: 1024 frames per attempt, then the
// exchange starts over.
BlockRule EndlessEmptyChain() {
    return [](const sim::HostBlock& b) {
        // Each I-block of the chain carries the N(S) the host's R-block asks for.
        const bool ns = (b.pcb & 0x80) != 0 && (b.pcb & 0x10) != 0;
        return Answers{CardBlock(ns ? 0x60 : 0x20)};
    };
}
std::uint64_t EndlessChainBound(const T1Bench&) {
    return (kAttempts * (1024 + 2) + 1) * kRoundTripMs;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, T1HostileCard,
    ::testing::Combine(
        ::testing::Values(Wire::Serial, Wire::Usb),
        ::testing::Values(
            HostileCase{"LosesEveryBlock", LosesEveryBlock, LosesEveryBlockBound, 1},
            HostileCase{"SilentAfterEveryBlock", SilentAfterEveryBlock, SilentBound, 1},
            HostileCase{"AsksForTheSameBlockForever", AsksForTheSameBlockForever, AsksAgainBound,
                        4},
            HostileCase{"WantsMoreTimeForever", WantsMoreTimeForever, WantsMoreTimeBound, 1, 1},
            HostileCase{"WtxCeilingThenSilence", WtxCeilingThenSilence, WtxCeilingBound, 1, 3},
            HostileCase{"EndlessEmptyChain", EndlessEmptyChain, EndlessChainBound, 1})),
    [](const auto& info) {
        return std::string(WireName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A card that answers every block, but each only after the longest wait it may ask for: it
// first shrinks its field to one byte and asks for WTX 10 (102.4 s more), then lets every
// I-block go unanswered until the R-block that follows, which it acknowledges. Every read ends
// within its time-out, and every answer moves the exchange on; only the exchange's time budget
// ends it.
TEST(T1Budget, SlowButSureCardIsPoweredDownOnceTheBudgetIsSpent) {
    T1Bench bench;
    bool asked = false;
    bench.card.Otherwise(Hostile([&asked](const sim::HostBlock& b) -> Answers {
        if ((b.pcb & 0x80) == 0) {
            if (asked) return {};
            asked = true;
            return {CardBlock(0xC1, {0x01})};
        }
        if (b.pcb == 0xE1) return {CardBlock(0xC3, {0x0A})};
        if (b.pcb == 0xE3) return {};
        // An R-block asking again for the I-block: acknowledge it instead.
        return {CardBlock((b.pcb & 0x10) ? 0x80 : 0x90)};
    }));
    const std::uint64_t start = bench.os.NowMs();

    const Outcome o = bench.Transact(Cat({Hex("00 D6 00 00 20"), Pattern(32)}));

    const std::uint64_t prolongedRead =
        2u * kRxBufferSize + bench.lib.rs.ResponseTimeoutMs + t1::Wtx_Extra_Ms(10);
    EXPECT_EQ(o.result, QV_T1_FAILED);
    EXPECT_GE(bench.os.NowMs() - start, t1::kExchangeBudgetMs);
    EXPECT_LE(bench.os.NowMs() - start, t1::kExchangeBudgetMs + prolongedRead + 2 * kRoundTripMs);
    ASSERT_FALSE(bench.FramesWritten().empty());
    EXPECT_EQ(bench.FramesWritten().back(), PowerDownFrame(1));
}

// --- Responses larger than the caller's storage ------------------------------------------------

struct ChainSizeCase {
    const char* name;
    std::vector<std::size_t> blocks;  // INF lengths of the card's chain; the last ends in 90 00
    ResultCode result;
    std::size_t collected;
};

class T1ResponseSize : public ::testing::TestWithParam<ChainSizeCase> {};

TEST_P(T1ResponseSize, CollectsUpTo512BytesAndNothingPast) {
    const ChainSizeCase& c = GetParam();
    T1Bench bench;
    bench.card.Resync().Expect(0x00);
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        const bool last = i + 1 == c.blocks.size();
        Bytes inf = Pattern(c.blocks[i], static_cast<std::uint8_t>(i * 16));
        if (last) inf.back() = 0x00, inf[inf.size() - 2] = 0x90;
        const std::uint8_t pcb = static_cast<std::uint8_t>((i % 2 ? 0x40 : 0) | (last ? 0 : 0x20));
        if (i > 0) bench.card.Expect(i % 2 ? 0x90 : 0x80);
        bench.card.Block(pcb, inf);
    }
    const std::uint64_t start = bench.os.NowMs();

    const Outcome o = bench.Transact(Hex("00 B0 00 00 00"));

    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.response.size(), c.collected);
    EXPECT_TRUE(o.storageIntact);
    EXPECT_LE(bench.os.NowMs() - start, (c.blocks.size() + 1) * kRoundTripMs);
    EXPECT_TRUE(bench.ScriptMet());
}

INSTANTIATE_TEST_SUITE_P(
    Chains, T1ResponseSize,
    ::testing::Values(ChainSizeCase{"Exactly512", {255, 255, 2}, QV_OK, 512},
                      ChainSizeCase{"Chain600", {200, 200, 200}, QV_T1_FAILED, 400},
                      ChainSizeCase{"OneByteOver", {255, 255, 3}, QV_T1_FAILED, 510}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(T1ResponseSize, OversizedChainThroughTheEntryPointStaysInItsBuffer) {
    T1Bench bench;
    bench.card.Resync()
        .Expect(0x00)
        .Block(0x20, Pattern(200))
        .Expect(0x90)
        .Block(0x60, Pattern(200))
        .Expect(0x80)
        .Block(0x00, Cat({Pattern(198), kOk}));
    const Outcome o = bench.Apdu(Hex("00 B0 00 00 00"));
    EXPECT_EQ(o.result, QV_T1_FAILED);
    EXPECT_TRUE(o.response.empty());
    EXPECT_TRUE(bench.ScriptMet());
}

// A chain that fits the exchange's storage but is longer than any short APDU's response (258
// bytes) is refused whole at the entry point: the caller's buffer is only promised 258.
TEST(T1ResponseSize, ChainLongerThanAShortApdusResponseIsRefused) {
    T1Bench bench;
    bench.card.Resync()
        .Expect(0x00)
        .Block(0x20, Pattern(200))
        .Expect(0x90)
        .Block(0x40, Cat({Pattern(98), kOk}));
    const Outcome o = bench.Apdu(Hex("00 B0 00 00 00"));
    EXPECT_EQ(o.result, QV_RESPONSE_TOO_LONG);
    EXPECT_TRUE(o.response.empty());
    EXPECT_TRUE(bench.ScriptMet());
}

// --- S-block values that cannot be honoured ----------------------------------------------------

TEST(T1Ifs, ZeroInTheSendingPhaseGives200WithoutAnswer) {
    T1Bench bench;
    bench.card.Resync().Expect(0x20).Block(0xC1, {0x00});

    const std::uint64_t start = bench.os.NowMs();

    EXPECT_EQ(bench.Transact(Pattern(40)).result, QV_T1_FAILED);
    EXPECT_LE(bench.os.NowMs() - start, 2 * kRoundTripMs);
    EXPECT_EQ(bench.card.Pcbs(), (std::vector<std::uint8_t>{0xC0, 0x20}));
    EXPECT_TRUE(bench.ScriptMet());
    EXPECT_EQ(bench.lib.rs.IFSC, 32);
}

TEST(T1Ifs, ZeroInTheChainingPhaseResynchronises) {
    T1Bench bench;
    const Bytes command = Hex("00 B0 00 00 02");
    bench.card.Resync().Expect(0x00).Block(0x20, Hex("AA")).Expect(0x90).Block(0xC1, {0x00});
    bench.card.Resync().Expect(0x00, command).Block(0x00, Hex("BB 90 00"));
    const std::uint64_t start = bench.os.NowMs();

    const Outcome o = bench.Transact(command);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_LE(bench.os.NowMs() - start, 5 * kRoundTripMs);
    EXPECT_EQ(o.response, Hex("BB 90 00"));
    EXPECT_TRUE(bench.ScriptMet());
    EXPECT_EQ(bench.lib.rs.IFSC, 32);
}

TEST(T1Ifs, IfscZeroGives200WithoutSendingABlock) {
    T1Bench bench(Wire::Serial, 0);
    bench.card.Resync();

    const std::uint64_t start = bench.os.NowMs();

    EXPECT_EQ(bench.Transact(Hex("00 B0 00 00 02")).result, QV_T1_FAILED);
    EXPECT_LE(bench.os.NowMs() - start, kRoundTripMs);
    EXPECT_EQ(bench.card.Pcbs(), std::vector<std::uint8_t>{0xC0});
    EXPECT_TRUE(bench.ScriptMet());
}

struct WtxCase {
    std::uint8_t value;
    std::uint32_t extraMs;
};

class T1WtxExtra : public ::testing::TestWithParam<WtxCase> {};

TEST_P(T1WtxExtra, DoublesFrom100msUpToTheCeiling) {
    EXPECT_EQ(t1::Wtx_Extra_Ms(GetParam().value), GetParam().extraMs);
}

INSTANTIATE_TEST_SUITE_P(Values, T1WtxExtra,
                         ::testing::Values(WtxCase{0, 100}, WtxCase{1, 200}, WtxCase{3, 800},
                                           WtxCase{10, 102400}, WtxCase{11, 120000},
                                           WtxCase{25, 120000}, WtxCase{26, 120000},
                                           WtxCase{31, 120000}, WtxCase{32, 120000},
                                           WtxCase{255, 120000}),
                         [](const auto& info) { return std::to_string(info.param.value); });

class T1WtxCeiling : public ::testing::TestWithParam<Wire> {};

// The card asks for 2^255 x 100 ms and answers 100 s later: within the ceiling, so the answer
// is taken, and the exchange ends within that ceiling of the request.
TEST_P(T1WtxCeiling, WaitsAtMostTheCeiling) {
    T1Bench bench(GetParam());
    bench.card.Resync()
        .Expect(0x00)
        .Block(0xC3, {0xFF})
        .Expect(0xE3, {0xFF})
        .After(100000)
        .Block(0x00, kOk);
    const std::uint64_t start = bench.os.NowMs();

    EXPECT_EQ(bench.Transact(Hex("00 B0 00 00 02")).result, QV_OK);

    EXPECT_LE(bench.os.NowMs() - start, t1::kWtxCeilingMs + 3 * kRoundTripMs);
    // The ceiling for the card's next block, then the transaction's own time-out again.
    const std::vector<std::uint32_t>& set =
        bench.serial ? bench.serial->readConstantsSet : bench.usb->timeoutsSet;
    ASSERT_GE(set.size(), 2u);
    EXPECT_EQ(set[set.size() - 2], bench.serial ? bench.lib.rs.ResponseTimeoutMs + t1::kWtxCeilingMs
                                                : t1::kWtxCeilingMs);
    EXPECT_EQ(set.back(), 100u * kApduTimeLimit);
}

INSTANTIATE_TEST_SUITE_P(Wires, T1WtxCeiling, ::testing::Values(Wire::Serial, Wire::Usb),
                         WireParamName);

TEST(T1Wtx, RefusedSerialTimeOutsGive135WithoutAnswer) {
    T1Bench bench;
    sim::SerialDevice* serial = bench.serial;
    bench.card.Otherwise(Hostile([serial](const sim::HostBlock&) {
        // The transaction has set its time-out by now; only the prolonging is refused.
        serial->failGetTimeouts = true;
        return Answers{CardBlock(0xC3, {0x02})};
    }));

    EXPECT_EQ(bench.Transact(Hex("00 B0 00 00 02")).result, QV_PORT_SETTINGS);
    EXPECT_EQ(bench.card.Pcbs(), (std::vector<std::uint8_t>{0xC0, 0x00}));
}

}  // namespace
}  // namespace qv::test
