// Powering the cards of both slots, the memory card, removal and power-down.
#include "reader_bench.h"

namespace qv::integration {
namespace {

struct PowerCase {
    const char* name;
    std::int32_t ifd;
    emu::CardProfile card;  // what sits in the slot of that interface
    bool memory;
    bool poweredAfterDown;  // the power-down carries the interface number as its card type,
                            // and both 0 and 1 name slot 1's card: slot 2's card stays on
};

class PowerUpTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerUpTest, CardAnswers) {
    const PowerCase& c = GetParam();
    emu::FirmwareConfig config;
    config.cards[c.ifd] = c.card;
    ReaderBench bench(config);
    ASSERT_EQ(bench.Open(), QV_OK);
    Bytes answer;
    ASSERT_EQ(bench.PowerUp(c.ifd, &answer), QV_OK);
    if (c.memory) {
        EXPECT_EQ(answer, (Bytes{0x96, 0x90, 0x00}));
    } else {
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[0], 0x3B);
    }
    EXPECT_TRUE(bench.firmware().Powered(c.ifd + 1));
    EXPECT_EQ(ICC_Power_Down(bench.lib), QV_OK);
    EXPECT_EQ(bench.firmware().Powered(c.ifd + 1), c.poweredAfterDown);
    EXPECT_FALSE(bench.firmware().Powered(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cards, PowerUpTest,
    ::testing::Values(PowerCase{"T0InSlot1", 0, {emu::CardKind::T0, {}, {}}, false, false},
                      PowerCase{"T1InSlot2", 1, {emu::CardKind::T1, {}, {}}, false, true},
                      PowerCase{"MemoryInSlot1",
                                0,
                                {emu::CardKind::Memory, {}, *emu::MemoryCardId("A2131091")},
                                true,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::integration
