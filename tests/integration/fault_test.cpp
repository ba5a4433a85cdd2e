// A card pulled out between exchanges, and a reader whose replies go wrong, through the whole
// library: each gives its result, and the next exchange works again.
#include <sstream>

#include "echo_model.h"

namespace qv::integration {
namespace {

const EchoCommand kProbe = {4, 8, 8};

struct RemovalCase {
    Protocol protocol;
    ResultCode result;
    Bytes response;        // what the caller gets
    std::uint32_t frames;  // frames the reader hears during the exchange
};

class RemovalTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalTest, ExchangeFailsAndPresenceIsZero) {
    const RemovalCase& c = GetParam();
    const int slot = IfdOf(c.protocol) + 1;
    PoweredBench bench(IfdOf(c.protocol));
    Bytes response;
    ASSERT_EQ(bench.Apdu(BuildEcho(kProbe), &response), QV_OK);

    bench.firmware().SetPresent(slot, false);
    const std::uint32_t before = bench.firmware().FramesHeard();
    EXPECT_EQ(bench.Apdu(BuildEcho(kProbe), &response), c.result);
    EXPECT_EQ(bench.firmware().FramesHeard() - before, c.frames);
    EXPECT_EQ(response, c.response);
    EXPECT_EQ(bench.Present(), 0);

    // Back in, powered again: exchanges work.
    bench.firmware().SetPresent(slot, true);
    EXPECT_EQ(bench.Present(), 1);
    Bytes atr;
    ASSERT_EQ(bench.PowerUp(IfdOf(c.protocol), &atr), QV_OK);
    ASSERT_EQ(bench.Apdu(BuildEcho(kProbe), &response), QV_OK);
    EXPECT_EQ(response, ExpectedEcho(c.protocol, kProbe));
}

INSTANTIATE_TEST_SUITE_P(
    BothCards, RemovalTest,
    // T=0: the reader's no-card report comes back as the response. T=1: the report answers
    // every RESYNCH request, so no block exchange starts, no byte comes back, and the exchange
    // fails with the report's 255 rather than passing for a card's answer.
    ::testing::Values(RemovalCase{Protocol::T0, QV_STATUS_WORD, {0x70, 0x02}, 1},
                      RemovalCase{Protocol::T1, QV_STATUS_WORD, {}, 3}),
    [](const auto& info) { return std::string(NameOf(info.param.protocol)); });

struct FaultCase {
    const char* name;
    Protocol protocol;
    emu::FaultKind kind;
    std::uint32_t value;
    ResultCode result;
};

class ReplyFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReplyFaultTest, GivesItsResultAndTheNextExchangeWorks) {
    const FaultCase& c = GetParam();
    PoweredBench bench(IfdOf(c.protocol));
    emu::Firmware& fw = bench.firmware();
    // From the next frame on, for as long as this exchange lasts.
    fw.Faults().Add({c.kind, c.value, fw.FramesHeard() + 1, 0});
    Bytes response;
    EXPECT_EQ(bench.Apdu(BuildEcho(kProbe), &response), c.result);
    if (c.result == QV_OK) {
        EXPECT_EQ(response, ExpectedEcho(c.protocol, kProbe));
    } else {
        EXPECT_TRUE(response.empty());
    }

    fw.Faults().Clear();
    ASSERT_EQ(bench.Apdu(BuildEcho(kProbe), &response), QV_OK);
    EXPECT_EQ(response, ExpectedEcho(c.protocol, kProbe));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplyFaultTest,
    ::testing::Values(
        FaultCase{"T0Silence", Protocol::T0, emu::FaultKind::Silence, 0, QV_REPLY_TIMEOUT},
        FaultCase{"T0BadSum", Protocol::T0, emu::FaultKind::BadSum, 0, QV_BAD_CHECKSUM},
        FaultCase{"T0Junk12", Protocol::T0, emu::FaultKind::Junk, 12, QV_OK},
        FaultCase{"T0Junk98", Protocol::T0, emu::FaultKind::Junk, 98, QV_OK},
        FaultCase{"T0Junk99", Protocol::T0, emu::FaultKind::Junk, 99, QV_NO_START_BYTE},
        FaultCase{"T1Silence", Protocol::T1, emu::FaultKind::Silence, 0, QV_REPLY_TIMEOUT},
        FaultCase{"T1BadSum", Protocol::T1, emu::FaultKind::BadSum, 0, QV_BAD_CHECKSUM},
        FaultCase{"T1Junk12", Protocol::T1, emu::FaultKind::Junk, 12, QV_OK}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::integration
