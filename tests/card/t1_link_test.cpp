// A card's T=1 link kept from one exchange to the next, where the settings say to resynchronise
// only when needed and to offer the card a larger IFSD: which exchange opens with a
// resynchronisation or an S(IFS request), and the N(S) the next one goes on with.
#include <gtest/gtest.h>

#include "card/card.h"
#include "t1_fixture.h"

namespace qv::test {
namespace {

const Bytes kApdu = Hex("00 B0 00 00 02");
const Bytes kAnswer = Hex("12 34 90 00");
// Le 00: an answer of up to 258 bytes, more than an IFSD of 32 carries in one block.
const Bytes kLong = Hex("00 B0 00 00 00");

// The settings, with the receive mode the suite runs in.
void Use(T1Bench& b, LibrarySettings s) {
    s.Receive = b.lib.Settings.Receive;
    b.lib.Settings = s;
}

LibrarySettings WhenNeeded(std::uint8_t ifsd = kInitialIfsd) {
    LibrarySettings s = kDriverSettings;
    s.Ifsd = ifsd;
    return s;
}

// The card status, answered "a card is there": a command of the reader's own.
void ReaderCommandBetween(T1Bench& b) {
    b.card.ExpectAt(0xF0, 0x00).Raw(kReplyOk);
    std::uint8_t present = 0;
    ASSERT_EQ(Check_Card_Insert(b.lib, &present), QV_OK);
}

void ExpectAnswer(T1Bench& b, const char* what, const Bytes& apdu = kApdu) {
    const Outcome o = b.Apdu(apdu);
    EXPECT_EQ(o.result, QV_OK) << what;
    EXPECT_EQ(o.response, kAnswer) << what;
}

// The card of slot 1 takes the blocks at its own address: once its link is known, no reader
// command between two exchanges calls for a resynchronisation, and N(S) goes on.
TEST(T1Link, Slot1GoesOnWithItsSequenceAcrossExchangesAndReaderCommands) {
    T1Bench b;
    Use(b, WhenNeeded());
    b.card.Resync().Expect(0x00, kApdu).Block(0x00, kAnswer);
    b.card.Expect(0x40, kApdu).Block(0x40, kAnswer);
    ExpectAnswer(b, "first, after the resynchronisation");
    ExpectAnswer(b, "second, N(S) 1");
    ReaderCommandBetween(b);
    b.card.Expect(0x00, kApdu).Block(0x00, kAnswer);
    ExpectAnswer(b, "third, N(S) 0 again");
    EXPECT_TRUE(b.ScriptMet());
}

// The slot-2 card's blocks reach it only while the reader keeps the routing its
// resynchronisation set up, which a reader command ends, and so does a card pulled and put back
// unseen by the host: every exchange opens with a resynchronisation to the card's own address
// (N(S) from 0), so that no block can reach the other slot's card.
TEST(T1Link, Slot2ResynchronisesBeforeEveryExchange) {
    T1Bench b;
    Use(b, WhenNeeded());
    b.lib.rs.IfdSelect = 1;
    b.card.Resync(0xE0).Expect(0x00, kApdu).Block(0x00, kAnswer);
    b.card.Resync(0xE0).Expect(0x00, kApdu).Block(0x00, kAnswer);
    ExpectAnswer(b, "first");
    ExpectAnswer(b, "second, resynchronised again");
    ReaderCommandBetween(b);
    b.card.Resync(0xE0).Expect(0x00, kApdu).Block(0x00, kAnswer);
    ExpectAnswer(b, "after the reader command");
    EXPECT_TRUE(b.ScriptMet());
}

// An exchange that did not end in the card's answer leaves both sides' sequence unknown.
TEST(T1Link, AFailedExchangeIsFollowedByAResynchronisation) {
    T1Bench b;
    Use(b, WhenNeeded());
    b.card.Resync().Expect(0x00, kApdu).Block(0x00, kAnswer);
    Bytes broken = CardBlock(0x40, kAnswer);
    broken.back() ^= 0x5A;
    b.card.Expect(0x40, kApdu).Raw(broken);
    b.card.Resync().Expect(0x00, kApdu).Block(0x00, kAnswer);
    ExpectAnswer(b, "first");
    EXPECT_EQ(b.Apdu(kApdu).result, QV_BAD_CHECKSUM);
    ExpectAnswer(b, "after the failure");
    EXPECT_TRUE(b.ScriptMet());
}

// The exports' way: every exchange opens with a resynchronisation, and N(S) is always 0.
TEST(T1Link, AlwaysResynchronisingStartsEveryExchangeFromZero) {
    T1Bench b;
    for (int i = 0; i < 3; ++i)
        b.card.Resync().Expect(0x00, kApdu).Block(0x00, kAnswer);
    for (int i = 0; i < 3; ++i)
        ExpectAnswer(b, "exchange");
    EXPECT_TRUE(b.ScriptMet());
}

// The IFSD is offered after the resynchronisation that returned it to 32, once an answer may
// need it, and lasts until the next one.
TEST(T1Link, TheIfsdIsOfferedOnceAfterEachResynchronisationWhereTheAnswerNeedsIt) {
    T1Bench b;
    Use(b, WhenNeeded(254));
    b.card.Resync().Expect(0xC1, {0xFE}).Block(0xE1, {0xFE});
    b.card.Expect(0x00, kLong).Block(0x00, kAnswer);
    b.card.Expect(0x40, kLong).Block(0x40, kAnswer);
    ExpectAnswer(b, "first", kLong);
    ExpectAnswer(b, "second: IFSD 254 still in force", kLong);
    // A failed exchange calls for a resynchronisation, which returns the IFSD to 32; an answer
    // of 4 bytes does not need it changed, a long one does.
    Bytes broken = CardBlock(0x00, kAnswer);
    broken.back() ^= 0x5A;
    b.card.Expect(0x00, kApdu).Raw(broken);
    EXPECT_EQ(b.Apdu(kApdu).result, QV_BAD_CHECKSUM);
    b.card.Resync().Expect(0x00, kApdu).Block(0x00, kAnswer);
    b.card.Expect(0xC1, {0xFE}).Block(0xE1, {0xFE});
    b.card.Expect(0x40, kLong).Block(0x40, kAnswer);
    ExpectAnswer(b, "a short answer after the resynchronisation");
    ExpectAnswer(b, "a long one", kLong);
    EXPECT_TRUE(b.ScriptMet());
}

struct RefusalCase {
    const char* name;
    std::vector<Bytes> answer;  // to the S(IFS request); none: silence
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class T1IfsRefused : public ::testing::TestWithParam<RefusalCase> {};

// Whatever else the card makes of the request, it keeps the IFSD of 32, is resynchronised
// (what the request did to its sequence is unknown) and is never asked again.
TEST_P(T1IfsRefused, TheCardKeeps32AndIsNotAskedAgain) {
    T1Bench b;
    Use(b, WhenNeeded(254));
    b.card.Resync().Expect(0xC1, {0xFE});
    for (const Bytes& a : GetParam().answer)
        b.card.Raw(a);
    b.card.Resync().Expect(0x00, kLong).Block(0x00, kAnswer);
    b.card.Expect(0x40, kLong).Block(0x40, kAnswer);
    ExpectAnswer(b, "first", kLong);
    ExpectAnswer(b, "second", kLong);
    // Even after a resynchronisation the request is not made again.
    Bytes broken = CardBlock(0x00, kAnswer);
    broken.back() ^= 0x5A;
    b.card.Expect(0x00, kLong).Raw(broken);
    b.card.Resync().Expect(0x00, kLong).Block(0x00, kAnswer);
    EXPECT_EQ(b.Apdu(kLong).result, QV_BAD_CHECKSUM);
    ExpectAnswer(b, "after a resynchronisation", kLong);
    EXPECT_TRUE(b.ScriptMet());
    EXPECT_EQ(T1_Link(b.Slot(), 1).Ifsd, kInitialIfsd);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, T1IfsRefused,
    ::testing::Values(RefusalCase{"RBlock", {CardBlock(0x82)}},
                      RefusalCase{"AnotherValue", {CardBlock(0xE1, {0x20})}},
                      RefusalCase{"NoValue", {CardBlock(0xE1)}},
                      RefusalCase{"ItsOwnIfsRequest", {CardBlock(0xC1, {0xFE})}},
                      RefusalCase{"NoBlockReport", {sim::NoBlockReport()}},
                      RefusalCase{"Silence", {}}),
    RowName);

}  // namespace
}  // namespace qv::test
