// One reply received both ways, in virtual time: the same result for the same bytes, the
// frame-complete receive ending with the frame's last byte where the interval receive waits
// out its 40 ms, and both bounded alike when the reply is cut, late, or no frame at all.
#include <gtest/gtest.h>

#include <tuple>

#include "sim_fixture.h"

namespace qv::test {
namespace {

using ::testing::Combine;
using ::testing::Values;
using ::testing::ValuesIn;

// The port as opening leaves it: read constant 300 ms, so one read lasts at most 840 ms.
constexpr std::uint64_t kBoundUs = (2 * 270 + 300) * 1000ull;
constexpr std::uint64_t kGapUs = kReadIntervalMs * 1000ull;
// A pause is measured to within the frame-complete receive's short reads.
constexpr std::uint64_t kPauseSlackUs = 5000;

struct Burst {
    std::uint32_t atMs;
    Bytes bytes;
};

// When a burst's last byte is in, on a line free before it.
std::uint64_t EndUs(const Burst& b) {
    return b.atMs * 1000ull + LineUs(b.bytes.size());
}

struct ReceiveCase {
    const char* name;
    std::vector<Burst> bursts;
    ResultCode result;
    std::uint64_t intervalEndUs;  // when each receive is over, from the moment it began
    std::uint64_t frameEndUs;
    std::uint64_t slackUs = 0;  // how far the frame-complete end may lie past frameEndUs
};
void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kOk = kReplyOk;  // 0F 00 02 90 00 A1 00
const Bytes kSw = Hex("90 00");
const Bytes kLong = Frame(0x0F, 0x08, Cat({Pattern(256), kSw}));  // 263 bytes: N = 258
const Bytes kJunk99(99, 0x55);
const Bytes kJunk50(50, 0x55);

const Burst kWhole{2, kOk};
const Burst kHeaderOnly{2, Hex("0F 00 04")};
const Burst kFiveOfEleven{2, Hex("0F 00 04 90")};
const Burst kSixOfNine{2, Hex("0F 00 04 01 02 03")};

const ReceiveCase kCases[] = {
    {"WholeReply", {kWhole}, QV_OK, EndUs(kWhole) + kGapUs, EndUs(kWhole)},
    {"LongReply", {{2, kLong}}, QV_OK, EndUs({2, kLong}) + kGapUs, EndUs({2, kLong})},
    {"Silent", {}, QV_REPLY_TIMEOUT, kBoundUs, kBoundUs},
    // Cut within the first five bytes, in the data, and after the fifth byte.
    {"CutInTheHeader", {kHeaderOnly}, QV_REPLY_TIMEOUT, EndUs(kHeaderOnly) + kGapUs,
     EndUs(kHeaderOnly) + kGapUs},
    {"CutInTheData", {kSixOfNine}, QV_REPLY_TIMEOUT, EndUs(kSixOfNine) + kGapUs,
     EndUs(kSixOfNine) + kGapUs, kPauseSlackUs},
    {"CutAfterFourBytes", {kFiveOfEleven}, QV_REPLY_TIMEOUT, EndUs(kFiveOfEleven) + kGapUs,
     EndUs(kFiveOfEleven) + kGapUs},
    // A pause of more than 40 ms cuts the frame; a shorter one does not.
    {"PauseOf60MsCuts",
     {{2, Hex("0F 00 02 90 00")}, {2 + 60, Hex("A1 00")}},
     QV_REPLY_TIMEOUT,
     EndUs({2, Hex("0F 00 02 90 00")}) + kGapUs,
     EndUs({2, Hex("0F 00 02 90 00")}) + kGapUs},
    {"PauseOf30MsDoesNot",
     {{2, Hex("0F 00 02 90 00")}, {2 + 30, Hex("A1 00")}},
     QV_OK,
     EndUs({32, Hex("A1 00")}) + kGapUs,
     EndUs({32, Hex("A1 00")})},
    // Junk: 98 bytes are skipped, a 99th leaves no start byte in the first 99; the line is
    // as quiet afterwards as after the one read.
    {"Junk98", {{2, Cat({Bytes(98, 0x55), kOk})}}, QV_OK,
     EndUs({2, Cat({Bytes(98, 0x55), kOk})}) + kGapUs, EndUs({2, Cat({Bytes(98, 0x55), kOk})})},
    {"Junk99", {{2, Cat({kJunk99, kOk})}}, QV_NO_START_BYTE,
     EndUs({2, Cat({kJunk99, kOk})}) + kGapUs, EndUs({2, Cat({kJunk99, kOk})}) + kGapUs,
     kPauseSlackUs},
    // A frame that would end past the 270 bytes one read holds runs out there, in both.
    {"FramePastTheBuffer", {{2, Cat({kJunk50, kLong})}}, QV_REPLY_TIMEOUT,
     2000 + LineUs(270), 2000 + LineUs(270)},
    // A stray start byte before the reply: the frame read from it announces 256 bytes (its
    // control byte is the reply's 0F) and runs out.
    {"StrayStartByte", {{2, Cat({Hex("00"), kOk})}}, QV_REPLY_TIMEOUT,
     EndUs({2, Cat({Hex("00"), kOk})}) + kGapUs, EndUs({2, Cat({Hex("00"), kOk})}) + kGapUs,
     kPauseSlackUs},
    // One whose false frame is whole fails its sum; the rest of the reply is taken off the line.
    {"StrayStartByteWholeFalseFrame", {{2, Cat({Hex("01 00 00"), kOk})}}, QV_BAD_CHECKSUM,
     EndUs({2, Cat({Hex("01 00 00"), kOk})}) + kGapUs,
     EndUs({2, Cat({Hex("01 00 00"), kOk})}) + kGapUs, kPauseSlackUs},
};

class ReceiveBothWays : public ::testing::TestWithParam<std::tuple<ReceiveMode, ReceiveCase>> {
  protected:
    ReceiveMode mode() const { return std::get<0>(GetParam()); }
    const ReceiveCase& row() const { return std::get<1>(GetParam()); }
};

TEST_P(ReceiveBothWays, SameResultEachOnItsTime) {
    Bench b(Wire::Serial, mode());
    ASSERT_EQ(b.Open(), QV_OK);
    b.rs().FrameAddr = 0xF0;
    for (const Burst& burst : row().bursts)
        b.Deliver(burst.bytes, burst.atMs);
    const CommTimeouts before = b.serial->timeouts;
    const std::uint64_t t0 = b.os.NowUs();
    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), row().result);
    const std::uint64_t took = b.os.NowUs() - t0;
    if (mode() == ReceiveMode::Interval) {
        EXPECT_EQ(took, row().intervalEndUs);
    } else {
        EXPECT_GE(took, row().frameEndUs);
        EXPECT_LE(took, row().frameEndUs + row().slackUs + 1000);
    }
    // Never longer than the one read, and the port's time-outs as they were.
    EXPECT_LE(took, kBoundUs);
    EXPECT_EQ(b.serial->timeouts.ReadTotalTimeoutConstant, before.ReadTotalTimeoutConstant);
    EXPECT_EQ(b.serial->timeouts.ReadTotalTimeoutMultiplier, before.ReadTotalTimeoutMultiplier);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReceiveBothWays, Combine(ValuesIn(kBothModes), ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(ReceiveModeName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A reader that keeps sending a byte every 30 ms never pauses long enough to end a read: both
// receives end at the one read's bound, with what came.
TEST(ReceiveBothWaysBound, ATrickleEndsAtTheOneReadsBound) {
    for (const ReceiveMode m : kBothModes) {
        SCOPED_TRACE(ReceiveModeName(m));
        Bench b(Wire::Serial, m);
        ASSERT_EQ(b.Open(), QV_OK);
        b.rs().FrameAddr = 0xF0;
        for (std::uint32_t i = 0; i < 40; ++i)
            b.Deliver(Hex("55"), 2 + 30 * i);
        const std::uint64_t t0 = b.os.NowUs();
        ReplyBox box;
        std::uint8_t header[3] = {};
        EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_REPLY_TIMEOUT);
        const std::uint64_t took = b.os.NowUs() - t0;
        EXPECT_LE(took, kBoundUs);
        // The frame-complete receive keeps its last millisecond in hand.
        EXPECT_GE(took, m == ReceiveMode::Interval ? kBoundUs : kBoundUs - 2000);
    }
}

// A line error in the middle of a frame gives the same result in both.
TEST(ReceiveBothWaysBound, ALineErrorEndsTheReceiveWithItsResult) {
    for (const ReceiveMode m : kBothModes) {
        SCOPED_TRACE(ReceiveModeName(m));
        Bench b(Wire::Serial, m);
        ASSERT_EQ(b.Open(), QV_OK);
        b.rs().FrameAddr = 0xF0;
        b.Deliver(kOk, 2);
        b.serial->failNextRead = true;
        b.serial->failNextReadFlags = kCeFrame;
        ReplyBox box;
        std::uint8_t header[3] = {};
        EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_SERIAL_FRAMING);
    }
}

// A port that takes the receive's first read bound and refuses the next one, mid-frame: the
// receive ends there, within its bound, and hands out no frame it did not read whole. Refused
// only when the port is to get its own time-outs back, the whole frame still stands.
TEST(FrameCompleteReceive, APortThatRefusesALaterReadBoundEndsTheReceive) {
    const struct {
        std::uint32_t taken;
        ResultCode result;
    } cases[] = {{1, QV_REPLY_TIMEOUT}, {2, QV_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        Bench b(Wire::Serial, ReceiveMode::FrameComplete);
        ASSERT_EQ(b.Open(), QV_OK);
        b.rs().FrameAddr = 0xF0;
        b.Deliver(Hex("0F 00 02 90"), 2);
        b.Deliver(Hex("00 A1 00"), 20);
        b.serial->failSetTimeouts = true;
        b.serial->timeoutsBeforeFail = c.taken;
        const std::uint64_t t0 = b.os.NowUs();
        ReplyBox box;
        std::uint8_t header[3] = {};
        EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), c.result);
        EXPECT_LE(b.os.NowUs() - t0, kBoundUs);
        EXPECT_EQ(b.serial->timeoutsBeforeFail, 0u) << "the port refused a bound";
    }
}

}  // namespace
}  // namespace qv::test
