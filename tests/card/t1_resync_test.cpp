// Resynchronising with a T=1 card: which answers count, how often the request goes out, and
// the reader address that needs none.
#include <gtest/gtest.h>

#include "card/t1.h"
#include "t1_fixture.h"

namespace qv::test {
namespace {

ResultCode Resync(T1Bench& bench, std::uint8_t frameAddr = 0x10) {
    bench.lib.rs.FrameAddr = frameAddr;
    return T1_Resync(bench.lib);
}

// Any S-block response, 0xE0 to 0xFF, ends the resynchronisation at the first request; every
// other PCB has the request sent three times in all.
TEST(T1Resync, AcceptsEveryPcbWithTheThreeTopBitsSet) {
    for (int pcb = 0; pcb <= 0xFF; ++pcb) {
        T1Bench bench;
        bench.card.Otherwise([pcb](const sim::HostBlock&) {
            return std::vector<Bytes>{CardBlock(static_cast<std::uint8_t>(pcb))};
        });
        const bool accepted = (pcb & 0xE0) == 0xE0;

        const ResultCode r = Resync(bench);

        SCOPED_TRACE(::testing::Message() << "PCB " << std::hex << pcb);
        EXPECT_EQ(r == QV_OK, accepted);
        EXPECT_EQ(bench.card.heard.size(), accepted ? 1u : 3u);
        for (const sim::HostBlock& b : bench.card.heard) {
            EXPECT_EQ(b.address, 0x10);
            EXPECT_EQ(b.pcb, 0xC0);
            EXPECT_TRUE(b.inf.empty());
        }
    }
}

struct FailureCase {
    const char* name;
    std::vector<Bytes> answer;  // to every request; none: silence
    ResultCode result;          // that of the last receive
};

class T1ResyncFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(T1ResyncFailure, ThreeRequestsThenTheLastReceiveResult) {
    T1Bench bench;
    const std::vector<Bytes> answer = GetParam().answer;
    bench.card.Otherwise([answer](const sim::HostBlock&) { return answer; });
    const std::uint64_t start = bench.os.NowMs();

    EXPECT_EQ(Resync(bench), GetParam().result);

    EXPECT_EQ(bench.card.heard.size(), 3u);
    // Each request waits at most one read time-out of the freshly opened port.
    EXPECT_LE(bench.os.NowMs() - start, 3 * (2u * kRxBufferSize + kOpenReadTimeoutMs) + 10);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, T1ResyncFailure,
    ::testing::Values(FailureCase{"Silence", {}, QV_REPLY_TIMEOUT},
                      FailureCase{"RBlockWithoutInf", {CardBlock(0x80)}, QV_EMPTY_REPLY},
                      FailureCase{
                          "IBlockWithStatusWord", {CardBlock(0x00, Hex("6A 82"))}, QV_STATUS_WORD},
                      FailureCase{"Junk", {Hex("55 AA 55 AA")}, QV_REPLY_TIMEOUT},
                      // A valid reply ending in 90 xx counts as success for the caller.
                      FailureCase{"IBlockEndingIn90", {CardBlock(0x00, Hex("90 00"))}, QV_OK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(T1Resync, ReaderAddressSendsNothing) {
    T1Bench bench;
    EXPECT_EQ(Resync(bench, kReaderAddress), QV_OK);
    EXPECT_TRUE(bench.card.heard.empty());
}

TEST(T1Resync, RequestCarriesTheFrameAddressOfTheCardsSlot) {
    T1Bench bench;
    bench.card.Resync(0xE0);
    EXPECT_EQ(Resync(bench, 0xE0), QV_OK);
    EXPECT_TRUE(bench.ScriptMet());
    EXPECT_EQ(bench.FramesWritten(), std::vector<Bytes>{Frame(0xE0, 0xC0, {})});
}

TEST(T1Resync, FailureAtTheStartOfAnExchangeSendsNoBlockAndNoPowerDown) {
    T1Bench bench;
    bench.card.Otherwise([](const sim::HostBlock&) { return std::vector<Bytes>{}; });

    EXPECT_EQ(bench.Transact(Hex("00 B0 00 00 02")).result, QV_REPLY_TIMEOUT);

    EXPECT_EQ(bench.card.Pcbs(), (std::vector<std::uint8_t>{0xC0, 0xC0, 0xC0}));
    EXPECT_EQ(bench.lib.rs.UseT1, 1);
}

}  // namespace
}  // namespace qv::test
