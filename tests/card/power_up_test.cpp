// Powering a card up when it is no processor card: the memory-card identification in both
// layouts the reader can report, the card that is not recognised, and the second slot, which
// holds processor cards only. Also what any power-up leaves in the caller's answer.
#include <gtest/gtest.h>

#include "card_fixture.h"

namespace qv::test {
namespace {

const Bytes kRefused = Hex("6F 00");  // the reader could not power the card up

// The reader-information reply: nine bytes of name, then the two bytes that tell the layout.
Bytes InfoReply(std::uint8_t b9, std::uint8_t b10, const Bytes& sw = kSwOk) {
    return Cat({Hex("51 56 2D 52 45 41 44 45 52"), {b9, b10}, Hex("31 2E 30"), sw});
}

struct Layout {
    const char* name;
    Bytes info;  // the reader-information reply
    bool twoByteFirst;
};
void PrintTo(const Layout& l, std::ostream* os) {
    *os << l.name;
}

const Layout kLayouts[] = {
    {"LetterP", InfoReply(0x50, 0x20), true},
    {"SpaceThenHigher", InfoReply(0x20, 0x21), true},
    {"SpaceSpace", InfoReply(0x20, 0x20), false},
    {"InfoFailed", InfoReply(0x50, 0x21, Hex("6F 00")), false},
    // Too short to hold bytes 9 and 10.
    {"InfoShort", Hex("51 56 2D 52 45 41 90 00"), false},
};

struct Identification {
    Bytes id;
    std::uint8_t code;
};
void PrintTo(const Identification& i, std::ostream* os) {
    *os << sim::ToHex(i.id);
}

const Identification kIdentifications[] = {
    {Hex("A2 13 10 91"), 0x96}, {Hex("92 23 10 91"), 0x94}, {Hex("2C AA 55 A0"), 0x87},
    {Hex("2C AA 55 A1"), 0x53}, {Hex("86 03"), 0x90},       {Hex("69 35"), 0x86},
    {Hex("31 3A"), 0x86},       {Hex("71 56"), 0x86},       {Hex("72 55"), 0x85},
};

// Where the reader puts an identification in its power-up reply, given the layout.
Bytes MemoryReply(const Bytes& id, bool twoByteFirst) {
    const bool twoByte = id.size() == 2;
    const std::size_t at = twoByte ? (twoByteFirst ? 0 : 4) : (twoByteFirst ? 2 : 0);
    Bytes reply(6, 0x00);
    std::copy(id.begin(), id.end(), reply.begin() + static_cast<std::ptrdiff_t>(at));
    return Cat({reply, kSwOk});
}

// The processor-card power-up is refused; the memory-card power-up answers `memoryReply`.
void ScriptMemoryCard(CardBench& b, const Bytes& memoryReply, const Bytes& info) {
    b.peer.Expect(ToReader(PowerUpAsync(1)), FromReader(kRefused));
    b.peer.Expect(ToReader(PowerUpMemory(1)), FromReader(memoryReply));
    b.peer.Expect(ToReader(Hex("B0 31 00 00 00")), FromReader(info));
}

class MemoryCardIds : public ::testing::TestWithParam<std::tuple<Layout, Identification>> {};

TEST_P(MemoryCardIds, RecognisedInEitherLayout) {
    const auto& [layout, row] = GetParam();
    CardBench b;
    const Bytes reply = MemoryReply(row.id, layout.twoByteFirst);
    ScriptMemoryCard(b, reply, layout.info);
    b.peer.Expect(ToReader(kActivateMemory), FromReader(kSwOk));

    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_OK);
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(Cat({{row.code}, kSwOk})));
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(b.rs().MemoryCardCode, row.code);
    EXPECT_EQ(b.rs().PowerUpMode, 2);
    EXPECT_EQ(b.rs().AtrLength, reply.size());
    EXPECT_TRUE(b.ScriptMet());
    // A memory card leaves the slot's protocol as it was.
    EXPECT_EQ(b.Slot().UseT1Type1, 0);
}

TEST_P(MemoryCardIds, NotFoundInTheOtherLayout) {
    const auto& [layout, row] = GetParam();
    CardBench b;
    ScriptMemoryCard(b, MemoryReply(row.id, !layout.twoByteFirst), layout.info);
    b.peer.Expect(ToReader(Hex("B0 03 00 00 00")), FromReader(kSwOk));

    EXPECT_EQ(b.PowerUp().result, QV_UNKNOWN_MEMORY_CARD);
    EXPECT_TRUE(b.ScriptMet());
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryCardIds,
                         ::testing::Combine(::testing::ValuesIn(kLayouts),
                                            ::testing::ValuesIn(kIdentifications)),
                         [](const auto& info) {
                             std::string id = sim::ToHex(std::get<1>(info.param).id);
                             std::erase(id, ' ');
                             return std::string(std::get<0>(info.param).name) + "_" + id;
                         });

TEST(MemoryCard, FourByteFirstAnswerIsCodeAndStatus) {
    CardBench b;
    ScriptMemoryCard(b, Hex("A2 13 10 91 90 00"), InfoReply(0x20, 0x20));
    b.peer.Expect(ToReader(kActivateMemory), FromReader(kSwOk));
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_OK);
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(Hex("96 90 00")));
}

// A memory card's activate command waits 10 s, whatever the response time-out of the
// processor cards is: the reader answers it after 5 s.
class MemoryCardActivate : public ::testing::TestWithParam<Wire> {};

TEST_P(MemoryCardActivate, WaitsTenSeconds) {
    CardBench b(GetParam());
    b.rs().ResponseTimeoutMs = 2451;  // as an earlier T=1 card left it
    ScriptMemoryCard(b, Hex("A2 13 10 91 90 00"), InfoReply(0x20, 0x20));
    b.peer.Expect(ToReader(kActivateMemory), FromReader(kSwOk), 5000);

    const CardBench::Answer a = b.PowerUp();

    EXPECT_EQ(a.result, QV_OK);
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(Hex("96 90 00")));
    EXPECT_TRUE(b.ScriptMet());
    if (b.serial) {
        EXPECT_EQ(b.SerialTimeoutsBeforeFrame(3), std::vector<std::uint32_t>{10000});
    }
    EXPECT_EQ(b.ReadTimeoutMs(), 10000u);
}

INSTANTIATE_TEST_SUITE_P(Wires, MemoryCardActivate, ::testing::Values(Wire::Serial, Wire::Usb),
                         WireParamName);

TEST(MemoryCard, UnrecognisedCardIsPoweredDown) {
    CardBench b;
    const Bytes reply = Hex("11 22 33 44 55 66 90 00");
    ScriptMemoryCard(b, reply, InfoReply(0x50, 0x20));
    b.peer.Expect(ToReader(Hex("B0 03 00 00 00")), FromReader(Hex("01 02 03 90 00")));

    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_UNKNOWN_MEMORY_CARD);
    EXPECT_EQ(b.rs().LastResult, QV_UNKNOWN_MEMORY_CARD);
    // The answer holds the identification reply, and the length counts it (not the
    // power-down's reply, which is not handed out).
    EXPECT_EQ(a.length, static_cast<std::int32_t>(reply.size()));
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(reply));
    EXPECT_TRUE(b.ScriptMet());
}

// An identification of an earlier card stays in the ATR storage past a shorter reply; it must
// not recognise the new card.
TEST(MemoryCard, IdentificationBeyondTheReplyMatchesNothing) {
    CardBench b;
    ScriptMemoryCard(b, Hex("00 00 00 00 72 55 90 00"), InfoReply(0x20, 0x20));
    b.peer.Expect(ToReader(kActivateMemory), FromReader(kSwOk));
    ASSERT_EQ(b.PowerUp().result, QV_OK);
    ASSERT_EQ(b.rs().MemoryCardCode, 0x85);

    ScriptMemoryCard(b, Hex("00 90 00"), InfoReply(0x20, 0x20));
    b.peer.Expect(ToReader(Hex("B0 03 00 00 00")), FromReader(kSwOk));
    EXPECT_EQ(b.PowerUp().result, QV_UNKNOWN_MEMORY_CARD);
    EXPECT_TRUE(b.ScriptMet());
}

TEST(MemoryCard, LongActivateReplyGivesCodeAndTwoBytes) {
    CardBench b;
    ScriptMemoryCard(b, Hex("A2 13 10 91 90 00"), InfoReply(0x20, 0x20));
    b.peer.Expect(ToReader(kActivateMemory), FromReader(Cat({Pattern(40, 1), kSwOk})));
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_OK);
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(Hex("96 01 02")));
    EXPECT_TRUE(a.guardIntact);
}

TEST(MemoryCard, FailedActivateHandsOutItsReplyWithinTheAnswer) {
    CardBench b;
    ScriptMemoryCard(b, Hex("A2 13 10 91 90 00"), InfoReply(0x20, 0x20));
    b.peer.Expect(ToReader(kActivateMemory), FromReader(Cat({Pattern(40, 1), Hex("6F 00")})));
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_STATUS_WORD);
    EXPECT_EQ(a.length, kAtrBufferSize);
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(Pattern(36, 1)));
    EXPECT_TRUE(a.guardIntact);
}

TEST(MemoryCard, RefusedMemoryPowerUpHandsOutTheReply) {
    CardBench b;
    b.peer.Expect(ToReader(PowerUpAsync(1)), FromReader(kRefused));
    b.peer.Expect(ToReader(PowerUpMemory(1)), FromReader(Hex("6F 01")));
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_STATUS_WORD);
    EXPECT_EQ(sim::ToHex(a.bytes), "6F 01");
    EXPECT_EQ(a.length, 2);
    EXPECT_EQ(b.Heard().size(), 2u);
    EXPECT_NE(b.rs().PowerUpMode, 2);
    EXPECT_TRUE(b.ScriptMet());
}

TEST(MemoryCard, LongMemoryReplyIsCutTo36) {
    CardBench b;
    const Bytes reply = Cat({Hex("A2 13 10 91"), Pattern(40, 1), kSwOk});
    ScriptMemoryCard(b, reply, InfoReply(0x20, 0x20));
    b.peer.Expect(ToReader(kActivateMemory), FromReader(kSwOk));
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_OK);
    EXPECT_EQ(b.rs().AtrLength, kAtrBufferSize);
    EXPECT_EQ(sim::ToHex(a.bytes), "96 90 00");
    EXPECT_TRUE(a.guardIntact);
}

TEST(PowerUp, SecondSlotFailureMakesNoMemoryCardAttempt) {
    CardBench b;
    Set_IFD(b.lib, 1);
    b.peer.Expect(ToReader(PowerUpAsync(14)), FromReader(kRefused));
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_STATUS_WORD);
    EXPECT_EQ(sim::ToHex(a.bytes), "6F 00");
    EXPECT_EQ(a.length, 2);
    EXPECT_EQ(b.Heard().size(), 1u);
    EXPECT_EQ(b.rs().CardType, 14);
    EXPECT_EQ(b.Slot().CardType, 14);
    EXPECT_EQ(b.rs().WI, 10);
    EXPECT_TRUE(b.ScriptMet());
}

TEST(PowerUp, SecondSlotRecordsItsOwnProtocol) {
    CardBench b;
    Set_IFD(b.lib, 1);
    b.ScriptAsyncCard(14, Hex("3B 80 01 90 00"));
    EXPECT_EQ(b.PowerUp().result, QV_OK);
    EXPECT_EQ(b.Slot().UseT1Type14, 1);
    EXPECT_EQ(b.Slot().UseT1Type1, 0);
    EXPECT_TRUE(b.ScriptMet());
}

TEST(PowerUp, NoReaderSendsNothing) {
    CardBench b;
    b.rs().PortOpen = 0;
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_NO_READER);
    EXPECT_EQ(b.rs().LastResult, QV_NO_READER);
    EXPECT_EQ(a.length, 0);
    EXPECT_TRUE(a.untouched);
    EXPECT_TRUE(b.Heard().empty());
}

// The line's time-out cannot be set to the card's: the activate command is not sent, the ATR
// is already the caller's and the response time-out already raised.
TEST(PowerUp, LineTimeoutRefusedStopsBeforeActivate) {
    CardBench b;
    const Bytes atr = Hex("3B 80 81 31 FE 45 8B 90 00");
    b.peer.Expect(ToReader(PowerUpAsync(1)), FromReader(atr));
    b.os.failSetAfterFrames = 1;
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_PORT_SETTINGS);
    EXPECT_EQ(sim::ToHex(a.bytes), sim::ToHex(atr));
    EXPECT_EQ(b.rs().ResponseTimeoutMs, 2451u);
    EXPECT_EQ(b.Heard().size(), 1u);
    EXPECT_TRUE(b.ScriptMet());
}

TEST(PowerUp, FailedActivateHandsOutItsReply) {
    CardBench b;
    b.peer.Expect(ToReader(PowerUpAsync(1)), FromReader(Hex("3B 00 90 00")));
    b.peer.Expect(ToReader(kActivateAsync), FromReader(Hex("6F 00")));
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_STATUS_WORD);
    EXPECT_EQ(sim::ToHex(a.bytes), "6F 00");
    EXPECT_EQ(a.length, 2);
    EXPECT_TRUE(b.ScriptMet());
}

// A power-up that gets no reply frame hands out nothing: the length a failed receive leaves
// counts no byte that arrived. In the second slot after an earlier ATR, and in the first slot
// where the memory-card attempt goes unanswered too.
TEST(PowerUp, SilentReaderHandsOutNoByte) {
    for (const int ifd : {1, 0}) {
        CardBench b;
        Set_IFD(b.lib, ifd);
        const std::uint8_t cardType = ifd ? 14 : 1;
        b.ScriptAsyncCard(cardType, Hex("3B 00 90 00"));
        ASSERT_EQ(b.PowerUp().result, QV_OK);
        b.peer.Silence(ifd ? 3 : 6);
        const CardBench::Answer a = b.PowerUp();
        EXPECT_EQ(a.result, QV_REPLY_TIMEOUT) << "slot " << ifd;
        EXPECT_EQ(a.length, 0);
        EXPECT_TRUE(a.untouched);
        EXPECT_TRUE(b.ScriptMet());
    }
}

// An activate command that gets no reply frame hands out nothing either.
TEST(PowerUp, UnansweredActivateHandsOutNoByte) {
    CardBench b;
    b.peer.Expect(ToReader(PowerUpAsync(1)), FromReader(Hex("3B 00 90 00")));
    b.peer.Silence(3);
    const CardBench::Answer a = b.PowerUp();
    EXPECT_EQ(a.result, QV_REPLY_TIMEOUT);
    EXPECT_EQ(a.length, 0);
    EXPECT_TRUE(b.ScriptMet());
}

}  // namespace
}  // namespace qv::test
