// The link frame on the wire: what Send_Frame puts out and what Receive_Frame makes of a reply,
// over the serial line and over USB packets alike.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace qv::test {
namespace {

using ::testing::Combine;
using ::testing::Values;
using ::testing::ValuesIn;

struct SendCase {
    const char* name;
    std::uint8_t address, control, lengthByte;
    Bytes data;
    Bytes wire;  // the whole frame as the reader hears it
};

const SendCase kSendCases[] = {
    {"LinkReset", 0xF0, 0x00, 0x04, Hex("B0 E1 00 00"), kLinkResetFrame},
    // No data: the check value is the sum of the header alone.
    {"EmptyFrame", 0x10, 0xC0, 0x00, {}, Hex("10 C0 00 D0 00")},
    // 261 bytes of 0xFF: the sum 0x10 + 0x08 + 0x05 + 261 x 0xFF = 0x10418 wraps to 0x0418.
    {"LongCommandWithWrappingSum", 0x10, 0x08, 0x05, Bytes(261, 0xFF),
     Cat({Hex("10 08 05"), Bytes(261, 0xFF), Hex("18 04")})},
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

using SendFrameTest = OpenWireRowTest<SendCase>;

TEST_P(SendFrameTest, PutsTheWholeFrameOnTheWire) {
    const SendCase& c = row();
    b.peer.Silence();
    const ReaderState before = b.rs();
    EXPECT_EQ(Send_Frame(b.lib, c.address, c.control, c.lengthByte,
                         c.data.empty() ? nullptr : c.data.data(),
                         static_cast<std::int32_t>(c.data.size())),
              QV_OK);
    ASSERT_EQ(b.FramesSent().size(), 1u);
    EXPECT_EQ(sim::ToHex(b.FramesSent()[0]), sim::ToHex(c.wire));
    EXPECT_EQ(b.rs().FrameAddr, before.FrameAddr);
    EXPECT_EQ(b.rs().LastResult, before.LastResult);
}

INSTANTIATE_TEST_SUITE_P(Frames, SendFrameTest,
                         Combine(Values(Wire::Serial, Wire::Usb), ValuesIn(kSendCases)),
                         WireRowName);

// A reply as it reaches the host and what Receive_Frame must make of it.
struct ReceiveCase {
    const char* name;
    std::uint8_t frameAddr;  // address of the request the reply answers
    Bytes line;
    ResultCode result;
    std::int32_t length;
    std::uint16_t lastSW;
    Bytes data;         // expected front of reply data (data field, then the sum)
    Bytes header = {};  // expected header bytes, when the case is about them
};

Bytes Reply(std::uint8_t address, const Bytes& data) {
    return Frame(address, 0x00, data);
}
Bytes Junk(std::size_t n) {
    return Bytes(n, 0x55);
}

// The card's plain success reply to a request sent to address 0x10.
const Bytes kCardOk = Hex("01 00 02 90 00 93 00");
// 258 data bytes ending in the status word: control bit 3 carries bit 8 of the length.
const Bytes kData258 = Cat({Pattern(256, 0x20), Hex("90 00")});
// 263 data bytes whose sum passes 65535: only the low 16 bits travel.
const Bytes kData263 = Cat({Bytes(261, 0xFF), Hex("90 00")});

const ReceiveCase kReceiveCases[] = {
    {"StatusOnly", 0xF0, kReplyOk, QV_OK, 2, 0x9000, Hex("90 00 A1 00")},
    {"N258", 0xF0, Frame(0x0F, 0x08, kData258), QV_OK, 258, 0x9000, kData258, Hex("0F 08 02")},
    {"SumWraps", 0xF0, Frame(0x0F, 0x08, kData263), QV_OK, 263, 0x9000,
     Cat({kData263, Hex("A9 04")})},
    {"Junk98ThenReply", 0xF0, Cat({Junk(98), kReplyOk}), QV_OK, 2, 0x9000, Hex("90 00")},
    {"Junk99ThenReply", 0xF0, Cat({Junk(99), kReplyOk}), QV_NO_START_BYTE, 2, 0x9000, {}},
    {"Junk99Alone", 0xF0, Junk(99), QV_REPLY_TIMEOUT, 2, 0x9000, {}},
    // A stray start byte is taken as the frame's start; the real reply from 0x01 then reads as
    // a header [stray 01 00], no data, and 02 90 as a sum that does not match.
    {"Stray00", 0x10, Cat({Hex("00"), kCardOk}), QV_BAD_CHECKSUM, 2, 0x9000, Hex("02 90"),
     Hex("00 01 00")},
    {"Stray01", 0x10, Cat({Hex("01"), kCardOk}), QV_BAD_CHECKSUM, 2, 0x9000, Hex("02 90"),
     Hex("01 01 00")},
    {"Stray0E", 0x10, Cat({Hex("0E"), kCardOk}), QV_BAD_CHECKSUM, 2, 0x9000, Hex("02 90"),
     Hex("0E 01 00")},
    {"Stray0F", 0x10, Cat({Hex("0F"), kCardOk}), QV_BAD_CHECKSUM, 2, 0x9000, Hex("02 90"),
     Hex("0F 01 00")},
    {"CardReply", 0x10, kCardOk, QV_OK, 2, 0x9000, Hex("90 00")},
    {"ReaderAddressAnswersCard", 0x10, kReplyOk, QV_OK, 2, 0x9000, Hex("90 00")},
    {"CardTypeFourteen", 0xE0, Reply(0x0E, Hex("61 10 90 00")), QV_OK, 4, 0x9000,
     Hex("61 10 90 00")},
    {"WrongSum", 0xF0, Hex("0F 00 02 90 00 A1 01"), QV_BAD_CHECKSUM, 2, 0x9000, {}},
    {"SumHighByteFirst", 0xF0, Hex("0F 00 02 90 00 00 A1"), QV_BAD_CHECKSUM, 2, 0x9000, {}},
    {"EmptyDataField", 0xF0, Hex("0F 00 00 0F 00"), QV_EMPTY_REPLY, 0, 0x9000, Hex("0F 00")},
    {"Sw9001", 0xF0, Reply(0x0F, Hex("90 01")), QV_OK, 2, 0x9000, Hex("90 01")},
    {"Sw90FF", 0xF0, Reply(0x0F, Hex("AA 90 FF")), QV_OK, 3, 0x9000, Hex("AA 90 FF")},
    {"Sw6D00", 0xF0, Reply(0x0F, Hex("6D 00")), QV_STATUS_WORD, 2, 0x6D00, Hex("6D 00 7E 00")},
    {"Sw6A82WithData", 0x10, Reply(0x01, Hex("01 02 6A 82")), QV_STATUS_WORD, 4, 0x6A82,
     Hex("01 02 6A 82")},
    // One data byte is no whole status word: never a success, the byte stands as SW1.
    {"OneByte6D", 0xF0, Reply(0x0F, Hex("6D")), QV_STATUS_WORD, 1, 0x6D00, Hex("6D 7D 00")},
    {"OneByte90", 0xF0, Reply(0x0F, Hex("90")), QV_STATUS_WORD, 1, 0x9000, Hex("90")},
    {"HeaderCut", 0xF0, Hex("0F 00"), QV_REPLY_TIMEOUT, 2, 0x9000, {}},
    {"DataCut", 0xF0, Hex("0F 00 02 90 00 A1"), QV_REPLY_TIMEOUT, 2, 0x9000, {}},
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

using ReceiveFrameTest = OpenWireRowTest<ReceiveCase>;

TEST_P(ReceiveFrameTest, DecodesTheReply) {
    const ReceiveCase& c = row();
    // What an earlier reply left behind must not show through.
    b.rs().LastSW = b.Slot().LastSW = 0x6F00;
    b.rs().FrameAddr = c.frameAddr;
    b.Deliver(c.line, 2);

    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), c.result);
    EXPECT_EQ(box.reply.Length, c.length);
    EXPECT_EQ(b.rs().LastSW, c.lastSW);
    EXPECT_EQ(b.Slot().LastSW, c.lastSW);
    ASSERT_LE(c.data.size(), sizeof box.data);
    EXPECT_EQ(sim::ToHex(Bytes(box.data, box.data + c.data.size())), sim::ToHex(c.data));
    if (!c.header.empty()) {
        EXPECT_EQ(sim::ToHex(Bytes(header, header + 3)), sim::ToHex(c.header));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ReceiveFrameTest,
                         Combine(Values(Wire::Serial, Wire::Usb), ValuesIn(kReceiveCases)),
                         WireRowName);

using FrameWireTest = OpenWireTest;

// Nothing at all: the serial read succeeds empty and the frame runs out; on USB the driver's
// empty read is the transport's own failure.
TEST_P(FrameWireTest, SilentReaderGivesTheTransportsResult) {
    b.rs().FrameAddr = 0xF0;
    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply),
              GetParam() == Wire::Serial ? QV_REPLY_TIMEOUT : QV_USB_SHORT_READ);
    EXPECT_EQ(box.reply.Length, 2);
    EXPECT_EQ(b.rs().LastSW, 0x9000);
}

// Without a current slot the status word is kept in the reader state alone.
TEST_P(FrameWireTest, StatusWordWithoutCurrentSlotTouchesNoSlot) {
    b.rs().CurrentPortIndex = -1;
    b.rs().FrameAddr = 0xF0;
    b.Deliver(Reply(0x0F, Hex("6D 00")), 2);
    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastSW, 0x6D00);
    for (int s = 1; s <= kSlotCount; ++s)
        EXPECT_EQ(b.lib.Slot(s).LastSW, 0) << "slot " << s;
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameWireTest, Values(Wire::Serial, Wire::Usb), WireParamName);

// The interval receive reads every reply from a fresh fill of the buffer: bytes after a frame
// are not the next. The frame-complete receive reads no byte past the frame: the next reply on
// the line is the next receive's.
class BytesAfterTheFrame : public ::testing::TestWithParam<ReceiveMode> {};

TEST_P(BytesAfterTheFrame, StayOnTheLineOnlyInTheFrameCompleteReceive) {
    Bench b(Wire::Serial, GetParam());
    ASSERT_EQ(b.Open(), QV_OK);
    b.rs().FrameAddr = 0xF0;
    b.Deliver(Cat({kReplyOk, Reply(0x0F, Hex("6D 00"))}), 2);
    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_OK);
    if (GetParam() == ReceiveMode::Interval) {
        EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_REPLY_TIMEOUT);
        EXPECT_EQ(b.rs().LastSW, 0x9000);
    } else {
        EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_STATUS_WORD);
        EXPECT_EQ(b.rs().LastSW, 0x6D00);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BytesAfterTheFrame, ValuesIn(kBothModes),
                         [](const auto& info) { return std::string(ReceiveModeName(info.param)); });

}  // namespace
}  // namespace qv::test
