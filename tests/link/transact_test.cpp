// One reader transaction: the reply time-out on the transport, the line purge, the retries of a
// failed reply, and the hand-over to the T=1 engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "card/card_transact.h"
#include "link/reader_commands.h"
#include "sim_fixture.h"

namespace qv::test {
namespace {

using ::testing::Combine;
using ::testing::IsEmpty;
using ::testing::Values;
using ::testing::ValuesIn;

// A built card-status command, ready to be carried out.
struct CardStatusCommand {
    explicit CardStatusCommand(Library& lib) {
        Build_Command(lib, kReaderClass, kCardStatus.Ins, kCardStatus.P1, 0x00, 0, nullptr,
                      kCardStatus.Le, command, true);
    }
    std::uint8_t bytes[kCommandStorage] = {};
    ReaderCommand command{bytes, 0};
    Bytes Frame() const { return sim::Frame(0xF0, 0x00, Bytes(bytes, bytes + command.Length)); }
};

class TransactTest : public OpenWireTest {
  protected:
    ResultCode Transact(std::uint16_t timeout) {
        return Reader_Transact(b.lib, cmd.bytes, cmd.command.Length, box.reply, timeout);
    }
    CardStatusCommand cmd{b.lib};
    ReplyBox box;
};

// Time-outs travel in units of 100 ms to the serial read constant or to the driver.
TEST_P(TransactTest, TimeoutInHundredsOfMsReachesTheTransport) {
    for (const std::uint16_t timeout : {50, 30, 1}) {
        SCOPED_TRACE(timeout);
        b.peer.Answer(kReplyOk);
        EXPECT_EQ(Transact(timeout), QV_OK);
        if (b.serial) {
            const CommTimeouts& t = b.serial->timeouts;
            EXPECT_EQ(t.ReadTotalTimeoutConstant, 100u * timeout);
            EXPECT_EQ(t.ReadIntervalTimeout, 40u);
            EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 2u);
            EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
            EXPECT_EQ(t.WriteTotalTimeoutConstant, 20u);
        } else {
            ASSERT_FALSE(b.usb->timeoutsSet.empty());
            EXPECT_EQ(b.usb->timeoutsSet.back(), 100u * timeout);
        }
    }
}

// A silent reader costs three full reply time-outs of the command's length.
TEST_P(TransactTest, SilentReaderWaitsOutThreeReplyTimeouts) {
    b.peer.Silence(3);
    const std::uint64_t t0 = b.os.NowUs();
    EXPECT_EQ(Transact(50), b.serial ? QV_REPLY_TIMEOUT : QV_USB_SHORT_READ);
    const std::uint64_t oneWaitMs = b.serial ? 2 * 270 + 5000 : 5000;
    EXPECT_EQ(b.os.NowUs() - t0, 3 * oneWaitMs * 1000);
    EXPECT_EQ(b.FramesSent().size(), 3u);
    EXPECT_EQ(b.rs().RetryCount, 0);
}

// The serial line is emptied before the command goes out, so a reply left over from an
// earlier exchange is not taken for this one; USB purges nothing and reads it.
TEST_P(TransactTest, LeftOverReplyIsPurgedOnlyFromTheSerialLine) {
    b.Deliver(Frame(0x0F, 0x00, Hex("6D 00")), 0);
    b.os.AdvanceUs(20'000);
    if (b.serial) b.serial->pendingErrors = kCeFrame;
    b.peer.Answer(kReplyOk);
    const ResultCode r = Transact(50);
    if (b.serial) {
        EXPECT_EQ(r, QV_OK);
        EXPECT_THAT(b.serial->purges, ::testing::ElementsAre(kPurgeTxAbort | kPurgeRxAbort |
                                                             kPurgeTxClear | kPurgeRxClear));
        EXPECT_EQ(b.serial->pendingErrors, 0u);
        EXPECT_EQ(b.rs().LastSW, 0x9000);
    } else {
        EXPECT_EQ(r, QV_STATUS_WORD);
        EXPECT_EQ(b.rs().LastSW, 0x6D00);
    }
}

// A transaction that follows a T=1 exchange gets its three attempts, whatever the retry count
// the block engine left.
TEST_P(TransactTest, StartsItsRetriesAfresh) {
    b.rs().RetryCount = 2;
    const Bytes bad = Hex("0F 00 02 90 00 A1 01");
    b.peer.Answer(bad).Answer(bad).Answer(kReplyOk);
    EXPECT_EQ(Transact(50), QV_OK);
    EXPECT_EQ(b.FramesSent().size(), 3u);
    EXPECT_EQ(b.rs().RetryCount, 0);
}

// The T=1 route runs the block engine instead of sending the command in a frame of its own:
// the engine resynchronises with the card first, and only then carries the command in an
// I-block. What the engine answers is the transaction's result, with no retries around it.
TEST_P(TransactTest, T1RouteHandsTheCommandToTheT1Engine) {
    const Bytes resynch = Hex("10 C0 00 D0 00");
    const Bytes apdu = Hex("00 84 00 00 08");
    b.rs().CardType = 1;
    std::uint8_t bytes[kCommandStorage];
    ReaderCommand command{bytes, 0};
    Build_Command(b.lib, 0x00, 0x84, 0x00, 0x00, 0, nullptr, 0x08, command, false);
    ASSERT_EQ(Bytes(bytes, bytes + command.Length), apdu);

    // A silent card: the engine's three resynchronisation requests, never the command.
    b.peer.Silence(3);
    EXPECT_EQ(Card_Transact(b.lib, bytes, command.Length, box.reply, 50, 1),
              b.serial ? QV_REPLY_TIMEOUT : QV_USB_SHORT_READ);
    EXPECT_EQ(b.rs().LastResult, b.serial ? QV_REPLY_TIMEOUT : QV_USB_SHORT_READ);
    EXPECT_THAT(b.FramesSent(), ::testing::ElementsAre(resynch, resynch, resynch));

    // A card that answers: S(RESYNCH response), then the command's response in an I-block.
    const Bytes response = Hex("11 22 33 44 55 66 77 88 90 00");
    b.peer.Expect(resynch, Hex("01 E0 00 E1 00"))
        .Expect(Frame(0x10, 0x00, apdu), Frame(0x01, 0x00, response));
    EXPECT_EQ(Card_Transact(b.lib, bytes, command.Length, box.reply, 50, 1), QV_OK);
    EXPECT_EQ(b.rs().LastResult, QV_OK);
    EXPECT_EQ(box.Data(), response);
    EXPECT_EQ(b.FramesSent().size(), 5u);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Link, TransactTest, Values(Wire::Serial, Wire::Usb), WireParamName);

TEST(ReaderTransact, UsbSendFailureIsNotRetried) {
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    CardStatusCommand cmd{b.lib};
    ReplyBox box;
    b.usb->failNextWrite = true;
    EXPECT_EQ(Reader_Transact(b.lib, cmd.bytes, cmd.command.Length, box.reply, 50),
              QV_USB_WRITE_FAILED);
    EXPECT_EQ(box.reply.Length, 0);
    EXPECT_EQ(b.rs().LastResult, QV_USB_WRITE_FAILED);
    EXPECT_EQ(b.rs().RetryCount, 0);
    EXPECT_EQ(b.usb->timeoutsSet.size(), 1u);
    EXPECT_TRUE(b.usb->packetsWritten.empty());
}

struct RetryCase {
    const char* name;
    std::vector<Bytes> answers;  // one per attempt
    ResultCode result;
    std::int32_t length;
    std::uint16_t lastSW;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kBadSum = Hex("0F 00 02 90 00 A1 01");
const Bytes kNoData = Hex("0F 00 00 0F 00");
const Bytes kSw6D00 = Frame(0x0F, 0x00, Hex("6D 00"));

const RetryCase kRetryCases[] = {
    {"Ok", {kReplyOk}, QV_OK, 2, 0x9000},
    {"StatusNot90IsFinal", {kSw6D00}, QV_STATUS_WORD, 2, 0x6D00},
    {"BadSumThenOk", {kBadSum, kReplyOk}, QV_OK, 2, 0x9000},
    {"BadSumTwiceThenOk", {kBadSum, kBadSum, kReplyOk}, QV_OK, 2, 0x9000},
    {"BadSumThrice", {kBadSum, kBadSum, kBadSum}, QV_BAD_CHECKSUM, 2, 0x9000},
    {"BadSumThenStatusNot90", {kBadSum, kSw6D00}, QV_STATUS_WORD, 2, 0x6D00},
    {"NoDataThrice", {kNoData, kNoData, kNoData}, QV_EMPTY_REPLY, 0, 0x9000},
    {"NoStartByteThenOk", {Bytes(120, 0x55), kReplyOk}, QV_OK, 2, 0x9000},
    {"CutFrameThenStatusNot90", {Hex("0F 00 02"), kSw6D00}, QV_STATUS_WORD, 2, 0x6D00},
};

using TransactRetries = OpenWireRowTest<RetryCase>;

TEST_P(TransactRetries, FailedRepliesAreRetriedTwice) {
    const RetryCase& c = row();
    CardStatusCommand cmd{b.lib};
    for (const Bytes& a : c.answers)
        b.peer.Answer(a);
    ReplyBox box;
    EXPECT_EQ(Reader_Transact(b.lib, cmd.bytes, cmd.command.Length, box.reply, 50), c.result);
    EXPECT_EQ(b.rs().LastResult, c.result);
    EXPECT_EQ(b.rs().RetryCount, 0);
    EXPECT_EQ(box.reply.Length, c.length);
    EXPECT_EQ(b.rs().LastSW, c.lastSW);
    // One frame per answer, each the same command with the same header.
    EXPECT_EQ(b.peer.StepsLeft(), 0u);
    const std::vector<Bytes> sent = b.FramesSent();
    EXPECT_EQ(sent.size(), c.answers.size());
    for (const Bytes& f : sent)
        EXPECT_EQ(sim::ToHex(f), sim::ToHex(cmd.Frame()));
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Link, TransactRetries,
                         Combine(Values(Wire::Serial, Wire::Usb), ValuesIn(kRetryCases)),
                         WireRowName);

class TransactRefused : public OpenRowTest<SerialFault, Wire::Serial> {
  protected:
    CardStatusCommand cmd{b.lib};
    ReplyBox box;
};

// The port refuses its time-outs: nothing is sent, and the last result stays as it was.
TEST_P(TransactRefused, Gives135AndLeavesLastResult) {
    b.serial->*GetParam().fault = true;
    b.rs().LastResult = 77;
    EXPECT_EQ(Reader_Transact(b.lib, cmd.bytes, cmd.command.Length, box.reply, 50),
              QV_PORT_SETTINGS);
    EXPECT_EQ(b.rs().LastResult, 77);
    EXPECT_EQ(box.reply.Length, 0);
    EXPECT_TRUE(b.serial->writes.empty());
    EXPECT_TRUE(b.serial->purges.empty());
    EXPECT_EQ(b.rs().RetryCount, 0);
}

// Refused on the retry: the retry's result is the transaction's, so LastResult says 135 too.
TEST_P(TransactRefused, OnTheRetryBecomesTheLastResult) {
    struct RefuseAfterFirstFrame : sim::Peer {
        void OnHostBytes(sim::PeerOutput& out, std::uint64_t atUs, const std::uint8_t*, std::size_t,
                         std::uint32_t) override {
            out.Send(atUs + 2000, kBadSum.data(), kBadSum.size());
            device->*fault = true;
        }
        sim::SerialDevice* device;
        bool sim::SerialDevice::*fault;
    } peer;
    peer.device = b.serial;
    peer.fault = GetParam().fault;
    b.serial->Attach(&peer);
    EXPECT_EQ(Reader_Transact(b.lib, cmd.bytes, cmd.command.Length, box.reply, 50),
              QV_PORT_SETTINGS);
    EXPECT_EQ(b.rs().LastResult, QV_PORT_SETTINGS);
    EXPECT_EQ(b.serial->writes.size(), 1u);
    EXPECT_EQ(box.reply.Length, 0);
    EXPECT_EQ(b.rs().RetryCount, 0);
    b.serial->Attach(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Serial, TransactRefused,
                         Values(SerialFault{"GetTimeouts", &sim::SerialDevice::failGetTimeouts},
                                SerialFault{"SetTimeouts", &sim::SerialDevice::failSetTimeouts}),
                         RowName);

}  // namespace
}  // namespace qv::test
