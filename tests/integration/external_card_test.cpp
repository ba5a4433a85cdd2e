// A card outside the emulator (as a vicc card is) through the exports, on both wires: the
// card's own ATR and protocol, its longest answers on T=0 and on T=1, and a card that goes
// mute, which the application learns from the reader's report in bounded time.
#include "emulator/fake_external_card.h"
#include "reader_bench.h"

namespace qv::integration {
namespace {

using emu::test::FakeExternalCard;
using emu::test::OutsideCardIn;

class ExternalCardThroughTheExports : public ::testing::TestWithParam<Wire> {};

TEST_P(ExternalCardThroughTheExports, AnswersComeBackWholeOnT0AndT1) {
    for (const bool t1 : {false, true}) {
        SCOPED_TRACE(t1 ? "T=1" : "T=0");
        FakeExternalCard card;
        card.answer = [](const Bytes&) { return Cat(EchoPattern(256), kSwOk); };
        const Bytes atr = t1 ? emu::test::ViccAtr() : emu::DefaultT0Atr();
        ReaderBench bench(OutsideCardIn(1, card, t1 ? Bytes{} : atr), GetParam());
        ASSERT_EQ(bench.Open(), QV_OK);
        Bytes answer;
        ASSERT_EQ(bench.PowerUp(0, &answer), QV_OK);
        EXPECT_EQ(answer, Cat(atr, kSwOk)) << "the ATR and the reader's 90 00";
        Bytes response;
        const Bytes readAll = {0x00, 0xB0, 0x00, 0x00, 0x00};
        ASSERT_EQ(bench.Apdu(readAll, &response), QV_OK);
        EXPECT_EQ(response, Cat(EchoPattern(256), kSwOk));
        ASSERT_EQ(card.commands.size(), 1u);
        EXPECT_EQ(card.commands[0], readAll) << "a case-2 command goes out as it was written";
    }
}

TEST_P(ExternalCardThroughTheExports, AMuteCardIsTheReadersReportInBoundedTime) {
    for (const bool t1 : {false, true}) {
        SCOPED_TRACE(t1 ? "T=1" : "T=0");
        FakeExternalCard card;
        ReaderBench bench(OutsideCardIn(1, card, t1 ? Bytes{} : emu::DefaultT0Atr()),
                          GetParam());
        ASSERT_EQ(bench.Open(), QV_OK);
        Bytes answer;
        ASSERT_EQ(bench.PowerUp(0, &answer), QV_OK);
        card.mute = true;
        const std::uint64_t before = bench.os.NowMs();
        Bytes response;
        const ResultCode r = bench.Apdu({0x00, 0xB0, 0x00, 0x00, 0x10}, &response);
        EXPECT_EQ(r, QV_STATUS_WORD);
        // The reader's report: 70 07 for the mute card on T=0; on T=1, where the host asks
        // for the block again, the report on the card the reader then took for deactivated.
        ASSERT_EQ(response.size(), 2u);
        if (t1)
            EXPECT_EQ(response[0], 0x70);
        else
            EXPECT_EQ(response, (Bytes{0x70, 0x07}));
        EXPECT_LT(bench.os.NowMs() - before, 10'000u);
        EXPECT_EQ(bench.PowerUp(0, &answer), QV_STATUS_WORD) << "no ATR from a mute card";
    }
}

INSTANTIATE_TEST_SUITE_P(Wires, ExternalCardThroughTheExports,
                         ::testing::Values(Wire::Serial, Wire::Usb),
                         [](const auto& info) { return info.param == Wire::Serial ? "Serial" : "Usb"; });

}  // namespace
}  // namespace qv::integration
