// A slot whose card lives outside the emulator: what the host sends reaches it as whole
// APDUs, its answers come back as it gave them, and a card that gives nothing gets the
// reader's reports, never a made-up answer.
#include <gtest/gtest.h>

#include "fake_external_card.h"
#include "harness.h"

namespace qv::emu::test {
namespace {

const Bytes kOk = Sw(0x9000);
const Bytes kT0Atr = DefaultT0Atr();

// The protocol is the first one offered, unless TA2 fixes another. In 3B 80 80 01, TD1 is 80, so
// T=0 comes first and the T=1 in TD2 does not count. In 3B 80 10 81, TD1 10 announces TA2, whose
// low four bits name T=1. In 3B 90 11, the 11 is TA1 and the announced TD1 is absent, which leaves
// T=0; in 3B 80 11, TD1 itself already names T=1 although its TA2 is absent.
TEST(AtrProtocol, IsWhatTheHostSpeaksAfterTheAtr) {
    struct Case {
        const char* what;
        Bytes atr;
        int protocol;
    };
    const Case cases[] = {
        {"no TD1: T=0", kT0Atr, 0},
        {"TD1 names T=1", ViccAtr(), 1},
        {"the emulator's T=1 card", DefaultT1Atr(), 1},
        {"T=0 first, T=1 offered after it", {0x3B, 0x80, 0x80, 0x01}, 0},
        {"TA2 names T=1 (specific mode)", {0x3B, 0x80, 0x10, 0x81}, 1},
        {"TD1 announced but cut off", {0x3B, 0x90, 0x11}, 0},
        {"TA2 announced but cut off", {0x3B, 0x80, 0x11}, 1},
        {"TS alone", {0x3B}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AtrProtocol(c.atr), c.protocol) << c.what;
}

TEST(ExternalCard, PowerUpGivesTheCardsAtrOrTheOneGivenAndPowerDownReachesTheCard) {
    FakeExternalCard card;
    Harness own(OutsideCardIn(1, card));
    EXPECT_EQ(own.PowerUp(1), Cat(ViccAtr(), kOk));
    EXPECT_EQ(own.PowerUp(1), Cat(ViccAtr(), kOk)) << "a powered card is asked again";
    // Power-down is sent twice, yet the events hold a single "off", since the first one already
    // left the slot unpowered.
    own.Reader({0xB0, 0x03, 0x00, 0x00, 0x00});
    own.Reader({0xB0, 0x03, 0x00, 0x00, 0x00});
    EXPECT_EQ(card.events, (std::vector<std::string>{"on", "on", "off"}))
        << "an unpowered card is not powered down again";

    FakeExternalCard given;
    // The ATR given in the configuration replaces what the host reads, but the card is still told
    // to power up, because it has to run the commands.
    Harness h(OutsideCardIn(2, given, kT0Atr));
    EXPECT_EQ(h.PowerUp(2), Cat(kT0Atr, kOk));
    EXPECT_EQ(given.events, std::vector<std::string>{"on"}) << "still powered up";
}

TEST(ExternalCard, T0CommandsGoOutAsSentAndAnswersComeBackAsGiven) {
    // The reader adds and resolves nothing: no GET RESPONSE after 61 xx, no Le corrected after
    // 6C xx, a response of every length a short APDU can bring.
    struct Case {
        const char* what;
        Bytes command;
        Bytes answer;
    };
    const Case cases[] = {
        {"case 1", {0x00, 0x20, 0x00, 0x81}, Sw(0x63C2)},
        {"case 2", {0x00, 0xB0, 0x00, 0x00, 0x04}, Cat({1, 2, 3, 4}, kOk)},
        {"case 3", Cat({0x00, 0xD6, 0x00, 0x00, 0xFF}, Pattern(255)), kOk},
        {"case 4 left for GET RESPONSE", {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00},
         Sw(0x6117)},
        {"wrong Le", {0x00, 0xB0, 0x00, 0x00, 0x10}, Sw(0x6C04)},
        {"256 bytes and the status word", {0x00, 0xB0, 0x00, 0x00, 0x00}, Cat(Pattern(256), kOk)},
        {"not an APDU at all", {0x42}, Sw(0x6700)},
    };
    FakeExternalCard card;
    // The T=0 ATR is needed here: the fake card's own ATR names T=1, and the slot would then
    // expect blocks instead of plain commands.
    Harness h(OutsideCardIn(1, card, kT0Atr));
    h.PowerUp(1);
    for (const Case& c : cases) {
        // The lambda holds a reference to the current case, so it is replaced on every pass before
        // the command goes out.
        card.answer = [&](const Bytes&) { return c.answer; };
        EXPECT_EQ(h.Apdu(1, c.command), c.answer) << c.what;
        ASSERT_FALSE(card.commands.empty());
        EXPECT_EQ(card.commands.back(), c.command) << c.what;
    }
    // A GET RESPONSE after 61 17 or a repeat after 6C 04 made by the reader itself would show up
    // here as an extra command.
    EXPECT_EQ(card.commands.size(), std::size(cases)) << "one command each, nothing added";
}

TEST(ExternalCard, AT1ChainReachesTheCardAsOneApduAndItsAnswerIsChainedBack) {
    FakeExternalCard card;  // vicc's ATR: T=1, IFSC 32
    card.answer = [](const Bytes&) { return Cat(Pattern(256, 7), kOk); };
    Harness h(OutsideCardIn(2, card));
    h.PowerUp(2);
    // The resynch sets the sequence numbers back to 0, which is why the first block below carries
    // N(S) 0.
    EXPECT_EQ(h.Resynch(2).pcb, pcb::kResynchResponse);
    // Four header bytes, Lc 0x46 for 70 data bytes, the data and an Le of 0 make 76 bytes.
    const Bytes command = Cat(Cat({0x00, 0xD6, 0x00, 0x00, 0x46}, Pattern(70, 1)), {0x00});
    // 76 bytes in blocks of 32, 32 and 12, every block to 10 as the host sends them.
    EXPECT_EQ(h.Block(pcb::I(0, true), Bytes(command.begin(), command.begin() + 32)).pcb,
              pcb::R(1));
    EXPECT_EQ(h.Block(pcb::I(1, true), Bytes(command.begin() + 32, command.begin() + 64)).pcb,
              pcb::R(0));
    // With the more-data bit clear this block ends the chain, and its reply is already the first
    // block of the card's answer, so the count below starts at 1.
    T1Block got = h.Block(pcb::I(0, false), Bytes(command.begin() + 64, command.end()));
    EXPECT_EQ(card.commands, std::vector<Bytes>{command});
    Bytes response;
    int blocks = 1;
    // The limit of 20 ends the loop if the chain never clears its more-data bit.
    while (pcb::More(got.pcb) && blocks < 20) {
        EXPECT_EQ(got.inf.size(), 32u) << "the card's blocks hold IFSD bytes";
        response.insert(response.end(), got.inf.begin(), got.inf.end());
        // An R-block names the sequence number expected next, so flipping the received N(S)
        // acknowledges that block and asks for the one after it.
        got = h.Block(pcb::R(pcb::Ns(got.pcb) ^ 1));
        ++blocks;
    }
    response.insert(response.end(), got.inf.begin(), got.inf.end());
    EXPECT_EQ(response, Cat(Pattern(256, 7), kOk));
    // 256 data bytes and the status word make 258: eight blocks of 32 and a last one of 2.
    EXPECT_EQ(blocks, 9);
}

TEST(ExternalCard, AT0AtrGivenOverAT1CardsMakesTheSlotCarryWholeApdus) {
    FakeExternalCard card;  // its own ATR names T=1
    Harness h(OutsideCardIn(1, card, kT0Atr));
    h.PowerUp(1);
    // On T=1 this frame would open an exchange; on T=0 it is one more command, for the card.
    const LinkFrame f = h.Exchange(0x10, 0xC0, {0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_EQ(f.ctrl, 0x00);
    EXPECT_EQ(card.commands, (std::vector<Bytes>{{0x00, 0x84, 0x00, 0x00, 0x08}}));
}

TEST(ExternalCard, AMuteCardGetsTheReadersReportsAndIsDeactivated) {
    const Bytes apdu = {0x00, 0xB0, 0x00, 0x00, 0x04};
    for (const bool t1 : {false, true}) {
        SCOPED_TRACE(t1 ? "T=1" : "T=0");
        FakeExternalCard card;
        const Bytes atr = t1 ? ViccAtr() : kT0Atr;
        Harness h(OutsideCardIn(1, card, atr));
        // The card is mute before the first power-up, so the slot never becomes powered and the
        // command after it is refused without reaching the card.
        card.mute = true;
        EXPECT_EQ(h.PowerUp(1), Sw(report::kRefused)) << "no ATR";
        EXPECT_FALSE(h.fw.Powered(1));
        EXPECT_EQ(h.Apdu(1, apdu), Sw(report::kNotPowered));
        EXPECT_TRUE(card.commands.empty()) << "an unpowered card is not asked";

        card.mute = false;
        h.PowerUp(1);
        ASSERT_TRUE(h.fw.Powered(1));
        card.mute = true;
        if (t1) {
            h.Resynch(1);
            // Exchange is used instead of Block because the reply is a report from the reader, not
            // a T=1 block.
            EXPECT_EQ(h.Exchange(0x10, pcb::I(0, false), apdu).data, Sw(report::kMute));
            // The host asks for the block again: there is none to give.
            EXPECT_EQ(h.Exchange(0x10, pcb::R(0), {}).data, Sw(report::kNotPowered));
        } else {
            EXPECT_EQ(h.Apdu(1, apdu), Sw(report::kMute));
            // The first unanswered command has already cost the slot its power, so the same
            // command now gets a different report.
            EXPECT_EQ(h.Apdu(1, apdu), Sw(report::kNotPowered));
        }
        EXPECT_FALSE(h.fw.Powered(1));
        card.mute = false;
        EXPECT_EQ(h.PowerUp(1), Cat(atr, kOk)) << "a power-up wakes it again";
    }
}

TEST(ExternalCard, AnswersNoCardCouldGiveCountAsNone) {
    struct Case {
        const char* what;
        Bytes answer;
    };
    // A response needs at least the two status bytes and holds at most 256 data bytes before them,
    // 258 in all; 259 is the first length too long.
    const Case answers[] = {
        {"nothing", {}},
        {"one byte", {0x90}},
        {"more than a short APDU's response", Bytes(259, 0x90)},
    };
    for (const Case& c : answers) {
        FakeExternalCard card;
        card.answer = [&](const Bytes&) { return c.answer; };
        Harness h(OutsideCardIn(1, card, kT0Atr));
        h.PowerUp(1);
        EXPECT_EQ(h.Apdu(1, {0x00, 0xB0, 0x00, 0x00, 0x00}), Sw(report::kMute)) << c.what;
    }
    // No ATR is given in the configuration for these, so the card's own is used: once empty, once
    // a byte over the limit.
    const Bytes atrs[] = {{}, Bytes(kMaxAtr + 1, 0x3B)};
    for (const Bytes& atr : atrs) {
        FakeExternalCard card;
        card.atr = atr;
        Harness h(OutsideCardIn(1, card));
        EXPECT_EQ(h.PowerUp(1), Sw(report::kRefused)) << "an ATR of " << atr.size() << " bytes";
        EXPECT_FALSE(h.fw.Powered(1));
    }
}

}  // namespace
}  // namespace qv::emu::test
