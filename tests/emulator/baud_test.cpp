// The line rate: set-baud is answered at the old rate, then the reader listens at the new
// one; bytes sent at another rate than the reader's are lost.
#include <gtest/gtest.h>

#include "harness.h"

namespace qv::emu::test {
namespace {

// This reader command gets 90 00 back when the rates match, so an empty reply to it can be put
// down to the rate alone.
const Bytes kReset = {0xB0, 0xE1, 0x00, 0x00};

TEST(Baud, SetBaudIsAnsweredAtTheOldRateThenTheNewRateHolds) {
    Harness h;
    const auto reply = h.Send(0xF0, 0x00, {0xB0, 0x0A, 0x00, 0x00, 0x01, 0x07});
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].baud, 9600u);
    EXPECT_EQ(DecodeFrame(reply[0].bytes)->data, Sw(0x9000));
    EXPECT_TRUE(h.Send(0xF0, 0x00, kReset).empty()) << "the host still at 9600 is not heard";
    // The host must follow to 115200, which is index 0x07 of the set-baud command, before the same
    // reset is heard again.
    h.hostBaud = 115200;
    const auto at115200 = h.Send(0xF0, 0x00, kReset);
    ASSERT_EQ(at115200.size(), 1u);
    EXPECT_EQ(at115200[0].baud, 115200u);
    EXPECT_EQ(h.fw.LineBaud(h.now), 115200u);
}

TEST(Baud, TheSwitchComesWhenTheReplyHasLeft) {
    Harness h;
    const auto reply = h.fw.OnHostBytes(0, nullptr, 0, 9600);
    (void)reply;
    const Bytes frame = EncodeFrame(0xF0, 0x00, {0xB0, 0x0A, 0x00, 0x00, 0x01, 0x03});
    const auto bursts = h.fw.OnHostBytes(1000, frame.data(), frame.size(), 9600);
    ASSERT_EQ(bursts.size(), 1u);
    // The reply is 7 bytes, two of status word and five of framing, at 10 bits a byte: 7 *
    // 10,000,000 / 9600 gives 7291 µs after the burst starts.
    const std::uint64_t end = bursts[0].atUs + 7 * 10'000'000ull / 9600;
    EXPECT_EQ(h.fw.LineBaud(end - 1), 9600u);
    EXPECT_EQ(h.fw.LineBaud(end), 19200u);
}

TEST(Baud, AReaderLeftAtAHigherRateDoesNotHearAHostAt9600) {
    FirmwareConfig c;
    c.baud = 115200;
    Harness h(c);
    // The harness still sends at 9600 here, and frames lost to the rate must not count as heard
    // either.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(h.Send(0xF0, 0x00, kReset).empty());
    EXPECT_EQ(h.fw.FramesHeard(), 0u);
    h.hostBaud = 115200;
    EXPECT_EQ(h.Reader(kReset), Sw(0x9000));
}

TEST(Baud, RatesFollowTheTable) {
    for (std::uint8_t i = 0; i < 8; ++i) {
        // A fresh harness for each index puts reader and host back at 9600; after a switch the
        // next set-baud would go unheard.
        Harness h;
        h.Reader({0xB0, 0x0A, 0x00, 0x00, 0x01, i});
        EXPECT_EQ(h.fw.LineBaud(h.now), kBaudTable[i]);
    }
}

TEST(Baud, UsbKnowsNoRate) {
    Harness h;
    h.hostBaud = 0;
    const auto bursts = h.Send(0xF0, 0x00, kReset);
    ASSERT_EQ(bursts.size(), 1u);
    EXPECT_EQ(bursts[0].baud, 0u);
}

}  // namespace
}  // namespace qv::emu::test
