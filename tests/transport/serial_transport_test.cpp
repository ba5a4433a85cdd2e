// Reading the serial line in virtual time, mapping its line errors, and draining the buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_fixture.h"

namespace qv::test {
namespace {

class SerialLine : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(b.Open(), QV_OK); }
    Bench b{Wire::Serial};
};

// A reply must come as one burst: a gap of more than 40 ms ends the read, one of less does not.
TEST(SerialReadTiming, ReplyInTwoBurstsIsCutAtAGapOver40Ms) {
    struct Case {
        std::uint32_t secondAfterMs;  // both bursts counted from the same moment
        std::uint32_t expectBytes;
    };
    const Bytes first = Hex("0F 00 02 90");
    const Bytes second = Hex("00 A1 00");
    for (const Case c : {Case{30, 7}, Case{60, 4}}) {
        SCOPED_TRACE(c.secondAfterMs);
        Bench t{Wire::Serial};
        ASSERT_EQ(t.Open(), QV_OK);
        const std::uint64_t t0 = t.os.NowUs();
        t.Deliver(first, 2);
        t.Deliver(second, c.secondAfterMs);
        ASSERT_EQ(Interval_Receive(t.lib, t.rs().PortHandle), kTransportDone);
        EXPECT_EQ(t.rs().RxCount, c.expectBytes);
        const std::uint64_t lastByteUs =
            c.expectBytes == 7 ? c.secondAfterMs * 1000ull + LineUs(3) : 2000 + LineUs(4);
        EXPECT_EQ(t.os.NowUs() - t0, lastByteUs + kReadIntervalMs * 1000);
    }
}

TEST_F(SerialLine, SecondBurstAfterTheGapIsTheNextRead) {
    b.Deliver(Hex("0F 00 02 90"), 2);
    b.Deliver(Hex("00 A1 00"), 60);
    b.rs().FrameAddr = 0xF0;
    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_REPLY_TIMEOUT);
    ASSERT_EQ(Interval_Receive(b.lib, b.rs().PortHandle), kTransportDone);
    EXPECT_EQ(Bytes(b.rs().RxBuffer, b.rs().RxBuffer + b.rs().RxCount), Hex("00 A1 00"));
}

// A silent reader: the read waits 2 x 270 + the constant, succeeds with nothing, and the frame
// decoder then runs out.
TEST(SerialReadTiming, SilentReaderReadsNothingAfterTheTotalTimeout) {
    for (const std::uint32_t constant : {300u, 1000u, 5000u}) {
        SCOPED_TRACE(constant);
        Bench t{Wire::Serial};
        ASSERT_EQ(t.Open(constant), QV_OK);
        t.rs().RxCount = 9;  // a fill replaces whatever was there
        const std::uint64_t t0 = t.os.NowUs();
        ASSERT_EQ(Interval_Receive(t.lib, t.rs().PortHandle), kTransportDone);
        EXPECT_EQ(t.rs().RxCount, 0u);
        EXPECT_EQ(t.os.NowUs() - t0, (2ull * 270 + constant) * 1000);

        t.rs().FrameAddr = 0xF0;
        ReplyBox box;
        std::uint8_t header[3] = {};
        EXPECT_EQ(Receive_Frame(t.lib, header, box.reply), QV_REPLY_TIMEOUT);
        EXPECT_EQ(t.os.NowUs() - t0, 2 * (2ull * 270 + constant) * 1000);
    }
}

// A full buffer ends the read at once, without waiting for a gap.
TEST_F(SerialLine, FullBufferEndsTheReadAtTheLastByte) {
    const std::uint64_t t0 = b.os.NowUs();
    b.Deliver(Pattern(300), 1);
    ASSERT_EQ(Interval_Receive(b.lib, b.rs().PortHandle), kTransportDone);
    EXPECT_EQ(b.rs().RxCount, 270u);
    EXPECT_EQ(b.os.NowUs() - t0, 1000 + LineUs(270));
    EXPECT_EQ(Bytes(b.rs().RxBuffer, b.rs().RxBuffer + 270), Pattern(270));
}

// The ordinary read time-out comes from ResponseTimeoutMs; all five are written at once.
TEST_F(SerialLine, DefaultTimeoutsAreWrittenWithoutReadingThemFirst) {
    b.rs().ResponseTimeoutMs = 2500;
    b.serial->failGetTimeouts = true;
    EXPECT_TRUE(Apply_Default_Timeouts(b.lib));
    const CommTimeouts& t = b.serial->timeouts;
    EXPECT_EQ(t.ReadIntervalTimeout, 40u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 2500u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 20u);

    b.serial->failSetTimeouts = true;
    EXPECT_FALSE(Apply_Default_Timeouts(b.lib));
}

struct LineErrorCase {
    const char* name;
    std::uint32_t flags;
    bool clearFails;
    ResultCode result;
};

void PrintTo(const LineErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// The flags are one value: only a single known flag has its own result.
const LineErrorCase kLineErrors[] = {
    {"RxOver", kCeRxOver, false, QV_SERIAL_RX_OVERFLOW},
    {"Overrun", kCeOverrun, false, QV_SERIAL_OVERRUN},
    {"RxParity", kCeRxParity, false, QV_SERIAL_PARITY},
    {"Frame", kCeFrame, false, QV_SERIAL_FRAMING},
    {"Ioe", kCeIoe, false, QV_SERIAL_IO_ERROR},
    {"Mode", kCeMode, false, QV_BAD_ARGUMENT},
    {"FrameAndParity", 0x000C, false, QV_SERIAL_ERROR},
    {"ModeAndIoe", kCeMode | kCeIoe, false, QV_SERIAL_ERROR},
    {"Break", 0x0010, false, QV_SERIAL_ERROR},
    {"NoFlags", 0, false, QV_SERIAL_ERROR},
    {"FlagsUnavailable", kCeFrame, true, QV_SERIAL_ERROR},
};

using LineErrors = OpenRowTest<LineErrorCase, Wire::Serial>;

TEST_P(LineErrors, FailedReadMapsTheFlags) {
    const LineErrorCase& c = GetParam();
    b.serial->failNextRead = true;
    b.serial->failNextReadFlags = c.flags;
    b.serial->failClearCommError = c.clearFails;
    EXPECT_EQ(Interval_Receive(b.lib, b.rs().PortHandle), TransportResult::Failed(c.result));
    // Fetching the flags clears them: the next read starts clean.
    if (!c.clearFails) {
        EXPECT_EQ(b.serial->pendingErrors, 0u);
    }
}

// Receive_Frame passes the mapped failure on unchanged, with nothing decoded.
TEST_P(LineErrors, ReceiveFramePassesTheFailureOn) {
    const LineErrorCase& c = GetParam();
    b.Deliver(kReplyOk, 1);
    b.serial->failNextRead = true;
    b.serial->failNextReadFlags = c.flags;
    b.serial->failClearCommError = c.clearFails;
    b.rs().FrameAddr = 0xF0;
    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), c.result);
    EXPECT_EQ(box.reply.Length, 2);
    EXPECT_EQ(b.rs().LastSW, 0x9000);
}

INSTANTIATE_TEST_SUITE_P(Serial, LineErrors, ::testing::ValuesIn(kLineErrors), RowName);

class RxTake : public ::testing::Test {
  protected:
    void SetUp() override {
        const Bytes held = Hex("01 02 03 04 05");
        std::memcpy(b.rs().RxBuffer, held.data(), held.size());
        b.rs().RxCount = 5;
    }
    Bytes Held() { return Bytes(b.rs().RxBuffer, b.rs().RxBuffer + b.rs().RxCount); }
    Bench b;
    std::uint8_t out[8] = {};
    std::uint32_t taken = 99;
};

TEST_F(RxTake, NothingTakenChangesNothing) {
    EXPECT_EQ(Rx_Take(b.lib, out, 0, &taken), kTransportDone);
    EXPECT_EQ(taken, 0u);
    EXPECT_EQ(Held(), Hex("01 02 03 04 05"));
}

TEST_F(RxTake, MoreThanHeldTakesNothing) {
    EXPECT_EQ(Rx_Take(b.lib, out, 6, &taken), TransportResult::Failed(QV_REPLY_TIMEOUT));
    EXPECT_EQ(Held(), Hex("01 02 03 04 05"));
    EXPECT_EQ(out[0], 0);
}

TEST_F(RxTake, TakesFromTheFrontAndPacksTheRest) {
    EXPECT_EQ(Rx_Take(b.lib, out, 2, &taken), kTransportDone);
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(Bytes(out, out + 2), Hex("01 02"));
    EXPECT_EQ(Held(), Hex("03 04 05"));
    EXPECT_EQ(Rx_Take(b.lib, out, 3, &taken), kTransportDone);
    EXPECT_EQ(Bytes(out, out + 3), Hex("03 04 05"));
    EXPECT_EQ(b.rs().RxCount, 0u);
}

}  // namespace
}  // namespace qv::test
