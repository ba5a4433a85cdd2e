// Laying out commands and the header of the frame that carries them, and the reader's own
// command set as the reader hears it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "link/reader_commands.h"
#include "sim_fixture.h"

namespace qv::test {
namespace {

// One call of Build_Command: the inputs down to cardType, then the command bytes and the three
// header fields it must leave in the reader state.
struct BuildCase {
    const char* name;
    Bytes head;  // CLA INS P1 P2
    Bytes data;  // Lc is its length
    std::uint8_t le;
    std::uint8_t useT1;
    bool readerFlag;
    std::uint8_t cardType;
    Bytes command;
    std::uint8_t frameAddr, frameCtrl, frameLen;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of its raw
// bytes.
void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kSelect = Hex("00 A4 04 00");
const Bytes kThree = Hex("3F 00 01");

// Without data the fifth byte is Le, even when 0. With data, Le follows if it is nonzero or T=1 is
// on. Address 0xF0 needs both the reader flag and class B0; otherwise card type 14 gives 0xE0 and
// type 1 gives 0x10. Length bit 8 goes into control bit 3: 4 + 1 + 255 + 1 = 261 = 0x105 gives
// control 0x08 and length 0x05.
const BuildCase kBuildCases[] = {
    {"NoDataNoLe", Hex("B0 03 00 01"), {}, 0x00, 0, true, 1, Hex("B0 03 00 01 00"), 0xF0, 0, 5},
    {"NoDataWithLe", Hex("B0 02 01 01"), {}, 0x21, 0, true, 1, Hex("B0 02 01 01 21"), 0xF0, 0, 5},
    {"NoDataNoLeUnderT1",
     Hex("B0 03 00 01"),
     {},
     0x00,
     1,
     true,
     1,
     Hex("B0 03 00 01 00"),
     0xF0,
     0,
     5},
    {"DataNoLe", kSelect, kThree, 0x00, 0, false, 1, Cat({kSelect, Hex("03"), kThree}), 0x10, 0, 8},
    {"DataNoLeUnderT1", kSelect, kThree, 0x00, 1, false, 1,
     Cat({kSelect, Hex("03"), kThree, Hex("00")}), 0x10, 0, 9},
    {"DataWithLe", kSelect, kThree, 0x10, 0, false, 1, Cat({kSelect, Hex("03"), kThree, Hex("10")}),
     0x10, 0, 9},
    {"LongestCommand", Hex("00 D6 00 00"), Pattern(255), 0x10, 0, false, 1,
     Cat({Hex("00 D6 00 00 FF"), Pattern(255), Hex("10")}), 0x10, 0x08, 0x05},
    {"Exactly256", Hex("00 D6 00 00"), Pattern(251), 0x00, 0, false, 1,
     Cat({Hex("00 D6 00 00 FB"), Pattern(251)}), 0x10, 0x08, 0x00},
    {"Exactly255", Hex("00 D6 00 00"), Pattern(250), 0x00, 0, false, 1,
     Cat({Hex("00 D6 00 00 FA"), Pattern(250)}), 0x10, 0x00, 0xFF},
    {"SetBaudUnderT1", Hex("B0 0A 00 00"), Hex("07"), 0x00, 1, true, 1, Hex("B0 0A 00 00 01 07 00"),
     0xF0, 0, 7},
    // A card APDU whose class byte happens to be the reader's still goes to the card.
    {"CardType14ClassB0",
     Hex("B0 02 01 01"),
     {},
     0x21,
     0,
     false,
     14,
     Hex("B0 02 01 01 21"),
     0xE0,
     0,
     5},
    {"CardType14", kSelect, kThree, 0x00, 0, false, 14, Cat({kSelect, Hex("03"), kThree}), 0xE0, 0,
     8},
    {"ReaderFlagOtherClass",
     Hex("80 CA 9F 7F"),
     {},
     0x00,
     0,
     true,
     1,
     Hex("80 CA 9F 7F 00"),
     0x10,
     0,
     5},
};

class BuildCommandTest : public ::testing::TestWithParam<BuildCase> {
  protected:
    // Left unopened: laying out a command touches only the reader state and the caller's storage.
    Bench b;
};

TEST_P(BuildCommandTest, LaysOutTheCommandAndItsFrameHeader) {
    const BuildCase& c = GetParam();
    b.rs().UseT1 = c.useT1;
    b.rs().CardType = c.cardType;
    b.rs().FrameCtrl = 0x55;  // the last frame's header must not show through
    Bytes storage(kCommandStorage, 0xEE);
    // The length starts at -1, so a call that fails to set it cannot pass.
    ReaderCommand command{storage.data(), -1};
    Build_Command(b.lib, c.head[0], c.head[1], c.head[2], c.head[3],
                  static_cast<std::uint8_t>(c.data.size()), c.data.data(), c.le, command,
                  c.readerFlag);
    // This must stop the test on a mismatch, since the next check uses the length to form a range
    // in storage.
    ASSERT_EQ(command.Length, static_cast<std::int32_t>(c.command.size()));
    EXPECT_EQ(sim::ToHex(Bytes(storage.begin(), storage.begin() + command.Length)),
              sim::ToHex(c.command));
    EXPECT_EQ(b.rs().FrameAddr, c.frameAddr);
    EXPECT_EQ(b.rs().FrameCtrl, c.frameCtrl);
    EXPECT_EQ(b.rs().FrameLen, c.frameLen);
    // Building only reads the T=1 flag; clearing it is left to the transaction.
    EXPECT_EQ(b.rs().UseT1, c.useT1);
}

INSTANTIATE_TEST_SUITE_P(Commands, BuildCommandTest, ::testing::ValuesIn(kBuildCases), RowName);

// The longest command travels whole in one frame of 266 bytes.
TEST(BuildCommand, LongestCommandGoesOutInOneFrame) {
    for (const Wire w : {Wire::Serial, Wire::Usb}) {
        SCOPED_TRACE(WireName(w));
        Bench b{w};
        ASSERT_EQ(b.Open(), QV_OK);
        // Card type 1 together with a false reader flag gives the frame address 0x10 expected
        // below.
        b.rs().CardType = 1;
        const Bytes data = Pattern(255);
        std::uint8_t storage[kCommandStorage];
        ReaderCommand command{storage, 0};
        Build_Command(b.lib, 0x00, 0xD6, 0x00, 0x00, 255, data.data(), 0x10, command, false);
        // The reply is queued first, because Reader_Transact sends and waits for the answer within
        // one call.
        b.peer.Answer(Frame(0x01, 0x00, Hex("90 00")));
        ReplyBox box;
        EXPECT_EQ(Reader_Transact(b.lib, storage, command.Length, box.reply, 30), QV_OK);
        ASSERT_EQ(b.FramesSent().size(), 1u);
        const Bytes sent = b.FramesSent()[0];
        // 3 header bytes, 261 command bytes and 2 bytes of check value.
        ASSERT_EQ(sent.size(), 266u);
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 3), Hex("10 08 05"));
        EXPECT_EQ(Bytes(sent.begin() + 3, sent.end() - 2), Bytes(storage, storage + 261));
    }
}

// A row gives what the caller supplies (P2, data) and what must arrive; the other command bytes
// come from the spec.
struct ReaderCommandCase {
    const char* name;
    const ReaderCommandSpec* spec;
    std::uint8_t p2;
    Bytes data;
    std::uint16_t timeout;  // units of 100 ms
    Bytes command;          // as the reader finds it in the frame's data field
};

void PrintTo(const ReaderCommandCase& c, std::ostream* os) {
    *os << c.name;
}

// The fifth byte differs by command: without data it is the spec's Le, such as 02 for the card
// status, while SetBaud has Lc 01 and its one data byte there.
const ReaderCommandCase kReaderCommands[] = {
    {"CardStatus", &kCardStatus, 0x00, {}, 50, Hex("B0 00 00 00 02")},
    {"PowerUpAsync", &kPowerUpAsync, 0x01, {}, 100, Hex("B0 02 01 01 21")},
    {"PowerUpMemory", &kPowerUpMemory, 0x0E, {}, 100, Hex("B0 02 02 0E 0C")},
    {"PowerDown", &kPowerDown, 0x01, {}, 100, Hex("B0 03 00 01 00")},
    {"ActivateMode2", &kActivate, 0x02, {}, 100, Hex("B0 09 00 02 00")},
    {"ActivateMode1", &kActivate, 0x01, {}, 10, Hex("B0 09 00 01 00")},
    {"SetBaud", &kSetBaud, 0x00, Hex("07"), 50, Hex("B0 0A 00 00 01 07")},
    {"ReaderInfo", &kReaderInfo, 0x00, {}, 100, Hex("B0 31 00 00 00")},
};

using ReaderCommandTest = OpenRowTest<ReaderCommandCase, Wire::Serial>;

TEST_P(ReaderCommandTest, ReachesTheReaderWithItsTimeout) {
    const ReaderCommandCase& c = GetParam();
    b.peer.Expect(Frame(0xF0, 0x00, c.command), kReplyOk);
    // The activate command's time-out depends on the mode: its sender gives it.
    const std::uint16_t timeout = c.spec == &kActivate ? c.timeout : c.spec->Timeout;
    ReplyBox box;
    EXPECT_EQ(Reader_Command(b.lib, *c.spec, c.p2, c.data.empty() ? nullptr : c.data.data(),
                             static_cast<std::uint8_t>(c.data.size()), box.reply, timeout),
              QV_OK);
    // A frame that differs from the expected one is recorded by the peer, so the result code alone
    // would not prove what was sent.
    EXPECT_THAT(b.peer.mismatches, ::testing::IsEmpty());
    // The port takes milliseconds: a row's 50 must arrive as 5000.
    EXPECT_EQ(b.serial->timeouts.ReadTotalTimeoutConstant, 100u * c.timeout);
}

INSTANTIATE_TEST_SUITE_P(Commands, ReaderCommandTest, ::testing::ValuesIn(kReaderCommands),
                         RowName);

// After a T=1 exchange a command with data keeps a trailing Le; the transaction then clears
// the flag for the next one.
TEST(ReaderCommand, SetBaudAfterT1CarriesASeventhByte) {
    Bench b;
    ASSERT_EQ(b.Open(), QV_OK);
    // Stands in for the state a T=1 exchange leaves behind.
    b.rs().UseT1 = 1;
    // Lc 01 and the index 07 are followed by the extra 00; with the flag clear the command ends
    // after 07, at six bytes.
    b.peer.Expect(Frame(0xF0, 0x00, Hex("B0 0A 00 00 01 07 00")), kReplyOk);
    ReplyBox box;
    const std::uint8_t index = 7;
    EXPECT_EQ(Reader_Command(b.lib, kSetBaud, 0x00, &index, 1, box.reply, kSetBaud.Timeout), QV_OK);
    EXPECT_THAT(b.peer.mismatches, ::testing::IsEmpty());
    // With the flag cleared, the next command with data and no Le is laid out without the trailing
    // byte.
    EXPECT_EQ(b.rs().UseT1, 0);
}

}  // namespace
}  // namespace qv::test
