// A card that asks for more time: however often it asks, its command is executed once; the
// wait it asks for is never shorter than the transaction's own, lasts for its next block only,
// and ends with the exchange's budget.
#include <gtest/gtest.h>

#include <algorithm>

#include "card/t1_blocks.h"
#include "t1_fixture.h"

namespace qv::test {
namespace {

const Bytes kCommand = Hex("00 B0 00 00 01");
const Bytes kAnswer = Hex("AB 90 00");
// The transaction's own read time-out: the exchange's time limit of 3 s.
constexpr std::uint32_t kNormalMs = 100u * kApduTimeLimit;

// I-blocks the host sent: each is the command going out (again).
int IBlocksSent(const T1Bench& bench) {
    int n = 0;
    for (const sim::HostBlock& b : bench.CardBlocks())
        n += (b.pcb & 0x80) == 0;
    return n;
}

// Every read time-out the host set, in order, on either wire.
const std::vector<std::uint32_t>& TimeoutsSet(const T1Bench& bench) {
    return bench.serial ? bench.serial->readConstantsSet : bench.usb->timeoutsSet;
}

struct ManyWtxCase {
    Wire wire;
    int requests;
};
void PrintTo(const ManyWtxCase& c, std::ostream* os) {
    *os << WireName(c.wire) << " " << c.requests;
}

class T1ManyWtx : public ::testing::TestWithParam<ManyWtxCase> {};

// A long key generation: the card starts on its command whenever it receives it, asks for more
// time again and again, then answers.
TEST_P(T1ManyWtx, EndWithTheCardsAnswerAndOneExecution) {
    const ManyWtxCase c = GetParam();
    T1Bench bench(c.wire);
    int executions = 0, asked = 0;
    bench.card.Otherwise([&](const sim::HostBlock& b) -> std::vector<Bytes> {
        if (b.address == kReaderAddress) return {kReplyOk};
        if (b.pcb == 0xC0) return {CardBlock(0xE0)};
        if ((b.pcb & 0x80) == 0) ++executions, asked = 0;
        if ((b.pcb & 0x80) == 0 || b.pcb == 0xE3)
            return {++asked <= c.requests ? CardBlock(0xC3, {0x01}) : CardBlock(0x00, kAnswer)};
        return {};
    });
    const std::uint64_t start = bench.os.NowMs();

    const Outcome o = bench.Transact(kCommand);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, kAnswer);
    EXPECT_EQ(executions, 1);
    EXPECT_EQ(bench.card.Pcbs().back(), 0xE3);
    EXPECT_LT(bench.os.NowMs() - start, t1::kExchangeBudgetMs);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, T1ManyWtx,
    ::testing::Values(ManyWtxCase{Wire::Serial, 17}, ManyWtxCase{Wire::Usb, 17},
                      ManyWtxCase{Wire::Serial, 1000}, ManyWtxCase{Wire::Usb, 1000}),
    [](const auto& info) {
        return std::string(WireName(info.param.wire)) + "_" + std::to_string(info.param.requests);
    });

struct WtxWaitCase {
    const char* name;
    Wire wire;
    std::uint32_t responseTimeoutMs;  // as the card's ATR left it
    std::uint8_t value;
    std::uint32_t answerAfterMs;  // the card's answer after the WTX response
    std::uint32_t prolongedMs;    // the wait the request gets
};
void PrintTo(const WtxWaitCase& c, std::ostream* os) {
    *os << c.name;
}

class T1WtxWait : public ::testing::TestWithParam<WtxWaitCase> {};

// The card answers within the prolonged wait: its answer is taken and the command goes out
// once; the wait is the larger of the transaction's own and what the request asks for, and
// the transaction's own is back once the block is in.
TEST_P(T1WtxWait, IsNeverShorterThanTheTransactionsOwn) {
    const WtxWaitCase& c = GetParam();
    T1Bench bench(c.wire);
    bench.lib.rs.ResponseTimeoutMs = c.responseTimeoutMs;
    bench.card.Resync()
        .Expect(0x00, kCommand)
        .Block(0xC3, {c.value})
        .Expect(0xE3, {c.value})
        .After(c.answerAfterMs)
        .Block(0x00, kAnswer);
    const std::size_t before = TimeoutsSet(bench).size();

    const Outcome o = bench.Transact(kCommand);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, kAnswer);
    EXPECT_EQ(IBlocksSent(bench), 1);
    EXPECT_TRUE(bench.ScriptMet());
    const std::vector<std::uint32_t> set(TimeoutsSet(bench).begin() + static_cast<long>(before),
                                         TimeoutsSet(bench).end());
    EXPECT_EQ(set, (std::vector<std::uint32_t>{kNormalMs, c.prolongedMs, kNormalMs}));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, T1WtxWait,
    ::testing::Values(
        // 200 ms of extra time asked for; the card answers after 1 s, within the normal 3 s.
        WtxWaitCase{"Usb_Value1_Answer1s", Wire::Usb, 1000, 1, 1000, kNormalMs},
        WtxWaitCase{"Serial_Value1_Answer1s", Wire::Serial, 1000, 1, 1000, kNormalMs},
        // The response time-out plus 200 ms (1.2 s) would give up before the normal 3 s.
        WtxWaitCase{"Serial_Value1_Answer2500ms", Wire::Serial, 1000, 1, 2500, kNormalMs},
        // Where the request asks for more than the normal wait, it gets it.
        WtxWaitCase{"Serial_Value3_AddsToTheResponseTimeout", Wire::Serial, 2451, 3, 3100, 3251},
        WtxWaitCase{"Usb_Value5_TheExtraTimeAlone", Wire::Usb, 1000, 5, 3100, 3200}),
    RowName);

// The card's block after its WTX request is lost: the R-blocks that ask for it again wait the
// normal time, not the prolonged one.
class T1WtxLength : public ::testing::TestWithParam<Wire> {};

TEST_P(T1WtxLength, EndsWithTheBlockItWasFor) {
    T1Bench bench(GetParam());
    bench.card.Resync()
        .Expect(0x00, kCommand)
        .Block(0xC3, {0xFF})
        .Expect(0xE3, {0xFF})
        .NoBlock()
        .Expect(0x80)
        .Expect(0x80)
        .Block(0x00, kAnswer);

    const Outcome o = bench.Transact(kCommand);

    EXPECT_EQ(o.result, QV_OK);
    EXPECT_EQ(o.response, kAnswer);
    EXPECT_TRUE(bench.ScriptMet());
    const std::vector<sim::HostBlock> blocks = bench.CardBlocks();
    ASSERT_EQ(blocks.size(), 5u);
    // From the first R-block to the second: one silent read at the normal time-out.
    const std::uint64_t gapMs = (blocks[4].atUs - blocks[3].atUs) / 1000;
    EXPECT_LE(gapMs, bench.SilentReadMs() + 50);
}

// On USB a refused time-out control keeps the driver's time-out: what a WTX request set must not
// be left there for the next command.
TEST(T1WtxOnUsb, IsNotLeftToTheNextCommandWhenTheDriverRefusesTimeOuts) {
    T1Bench bench(Wire::Usb);
    bench.card.Resync().Expect(0x00).Block(0xC3, {0xFF}).Expect(0xE3).Block(0x00, kAnswer);
    ASSERT_EQ(bench.Transact(kCommand).result, QV_OK);
    bench.usb->failIoctl = true;
    const std::uint64_t start = bench.os.NowMs();

    // The card is gone: three resynchronisation requests go unanswered.
    bench.card.Otherwise([](const sim::HostBlock&) { return std::vector<Bytes>{}; });
    EXPECT_EQ(bench.Transact(kCommand).result, QV_USB_SHORT_READ);

    EXPECT_LE(bench.os.NowMs() - start, 3u * (kNormalMs + 50));
}

INSTANTIATE_TEST_SUITE_P(Wires, T1WtxLength, ::testing::Values(Wire::Serial, Wire::Usb),
                         WireParamName);

// What is left of the exchange's budget bounds the resynchronisation and what follows it: the
// card eats the budget with WTX requests, its block is lost, and the resynchronisation that
// follows would end past the budget.
struct BudgetCase {
    const char* name;
    bool resyncAnswered;  // the second request is answered, 2.9 s later
};
void PrintTo(const BudgetCase& c, std::ostream* os) {
    *os << c.name;
}

class T1BudgetResync : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(T1BudgetResync, NoRestartOnceTheBudgetIsSpent) {
    const BudgetCase& c = GetParam();
    T1Bench bench(Wire::Usb);
    // 102.4 s more each time; answered after 100 s, 100 s, then lost after 95 s.
    bench.card.Resync()
        .Expect(0x00, kCommand)
        .Block(0xC3, {0x0A})
        .Expect(0xE3)
        .After(100000)
        .Block(0xC3, {0x0A})
        .Expect(0xE3)
        .After(100000)
        .Block(0xC3, {0x0A})
        .Expect(0xE3)
        .After(95000)
        .NoBlock()
        .Expect(0x80)
        .NoBlock()
        .Expect(0x80)
        .NoBlock()
        .Expect(0xC0);
    if (c.resyncAnswered) bench.card.Expect(0xC0).After(2900).Block(0xE0);
    bench.card.Otherwise([](const sim::HostBlock& b) {
        return b.address == kReaderAddress ? std::vector<Bytes>{kReplyOk} : std::vector<Bytes>{};
    });
    const std::uint64_t start = bench.os.NowMs();

    const Outcome o = bench.Transact(kCommand);

    const std::uint64_t elapsed = bench.os.NowMs() - start;
    EXPECT_EQ(o.result, QV_T1_FAILED);
    EXPECT_EQ(IBlocksSent(bench), 1);
    EXPECT_TRUE(bench.peer.mismatches.empty()) << ::testing::PrintToString(bench.peer.mismatches);
    ASSERT_FALSE(bench.FramesWritten().empty());
    EXPECT_EQ(bench.FramesWritten().back(), PowerDownFrame(1));
    // The budget, one normal receive past it, and the power-down the reader answers at once.
    EXPECT_GE(elapsed, t1::kExchangeBudgetMs);
    EXPECT_LE(elapsed, t1::kExchangeBudgetMs + kNormalMs + 100) << "virtual ms";
}

INSTANTIATE_TEST_SUITE_P(Resyncs, T1BudgetResync,
                         ::testing::Values(BudgetCase{"Silent", false},
                                           BudgetCase{"AnsweredPastTheBudget", true}),
                         RowName);

// The longest wait past the budget that an ordinary card (BWI 4) could cause: the longest
// extension it may ask for, then silence to every block and every resynchronisation, and a
// reader that does not answer the power-down either. Every wait after the extended one is the
// normal one, and the exchange ends within its budget.
TEST(T1Budget, WtxThenSilenceEndsWithinTheBudget) {
    T1Bench bench(Wire::Serial);
    bench.lib.rs.ResponseTimeoutMs = 2451;
    bench.card.Resync()
        .Expect(0x00, kCommand)
        .Block(0xC3, {0xFF})
        .Expect(0xE3)
        .Expect(0x80)
        .NoBlock()
        .Expect(0x80)
        .Expect(0xC0)
        .Expect(0xC0)
        .Resync();
    bench.card.Otherwise([](const sim::HostBlock&) { return std::vector<Bytes>{}; });
    const std::uint64_t start = bench.os.NowMs();

    const Outcome o = bench.Transact(kCommand);

    EXPECT_EQ(o.result, QV_T1_FAILED);
    EXPECT_EQ(bench.FramesWritten().back(), PowerDownFrame(1));
    EXPECT_LE(bench.os.NowMs() - start, t1::kExchangeBudgetMs) << "virtual ms";
}

}  // namespace
}  // namespace qv::test
