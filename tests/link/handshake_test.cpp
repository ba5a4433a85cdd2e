// The link handshake that tells whether a reader answers, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace qv::test {
namespace {

using ::testing::Combine;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::Values;
using ::testing::ValuesIn;

const Bytes kSw6D00 = Frame(0x0F, 0x00, Hex("6D 00"));
const Bytes kSw6A82 = Frame(0x0F, 0x00, Hex("6A 82"));
const Bytes kBadSum = Hex("0F 00 02 90 00 A1 01");

// The handshake's waits sleep exactly their length in virtual time; the slack of a
// millisecond a wait is the clock's.
void ExpectTook(std::uint64_t actualUs, std::uint64_t expectedUs, int waits) {
    EXPECT_GE(actualUs, expectedUs);
    EXPECT_LE(actualUs, expectedUs + 1000ull * waits);
}

struct HandshakeCase {
    const char* name;
    std::vector<Bytes> answers;  // one per frame; empty: the reader stays silent
    bool present;
    ResultCode lastResult;
    std::uint16_t lastSW;
};

// Stands for the transport's result for a silent reader: 22 on the serial line, 16 on USB.
constexpr ResultCode kSilence = -1000;

void PrintTo(const HandshakeCase& c, std::ostream* os) {
    *os << c.name;
}

const HandshakeCase kHandshakes[] = {
    {"Silent", {{}, {}, {}}, false, kSilence, 0x9000},
    {"Ok", {kReplyOk}, true, QV_OK, 0x9000},
    {"InsNotSupportedCountsAsPresent", {kSw6D00}, true, QV_STATUS_WORD, 0x6D00},
    {"OkOnTheSecondFrame", {{}, kReplyOk}, true, QV_OK, 0x9000},
    {"OtherStatusIsNoReader", {kSw6A82, kSw6A82, kSw6A82}, false, QV_STATUS_WORD, 0x6A82},
    {"BadSumTwiceThenInsNotSupported", {kBadSum, kBadSum, kSw6D00}, true, QV_STATUS_WORD, 0x6D00},
};

using LinkResetOutcome = OpenWireRowTest<HandshakeCase>;

TEST_P(LinkResetOutcome, SendsAtMostThreeFramesUntilAReaderAnswers) {
    const HandshakeCase& c = row();
    for (const Bytes& a : c.answers)
        a.empty() ? b.peer.Silence() : b.peer.Answer(a);
    const ResultCode last = c.lastResult != kSilence ? c.lastResult
                            : b.serial               ? QV_REPLY_TIMEOUT
                                                     : QV_USB_SHORT_READ;

    EXPECT_EQ(Link_Reset(b.lib), c.present ? QV_OK : last);
    EXPECT_EQ(b.rs().LastResult, last);
    EXPECT_EQ(b.rs().LastSW, c.lastSW);
    EXPECT_EQ(b.peer.StepsLeft(), 0u);
    EXPECT_EQ(b.FramesSent().size(), c.answers.size());
    EXPECT_THAT(b.FramesSent(), Each(kLinkResetFrame));
    EXPECT_EQ(b.rs().FrameAddr, 0xF0);
    EXPECT_EQ(b.rs().FrameCtrl, 0x00);
    EXPECT_EQ(b.rs().FrameLen, 4);
}

INSTANTIATE_TEST_SUITE_P(Link, LinkResetOutcome,
                         Combine(Values(Wire::Serial, Wire::Usb), ValuesIn(kHandshakes)),
                         WireRowName);

class LinkResetTiming : public OpenWireTest {
  protected:
    void SetUp() override {
        OpenWireTest::SetUp();
        // The reply is awaited with the port's current time-out: 300 ms, as the opening sets it.
        if (b.usb) b.usb->readTimeoutMs = kOpenReadTimeoutMs;
        t0 = b.os.NowUs();
    }
    std::vector<std::uint64_t> SentAt() {
        std::vector<std::uint64_t> at;
        for (const sim::TimedBytes& t : b.Sent())
            at.push_back(t.atUs);
        return at;
    }
    std::uint64_t t0 = 0;
};

// Three frames, each followed by a full reply time-out and a 50 ms wait.
TEST_P(LinkResetTiming, SilentReaderCostsThreeTimeoutsAndThreeShortWaits) {
    b.peer.Silence(3);
    Link_Reset(b.lib);
    const std::vector<std::uint64_t> at = SentAt();
    ASSERT_EQ(at.size(), 3u);
    const std::uint64_t attemptUs = b.SilentReadUs() + 50'000;
    EXPECT_EQ(at[0], t0);
    ExpectTook(at[1] - at[0], attemptUs, 1);
    ExpectTook(at[2] - at[1], attemptUs, 1);
    ExpectTook(b.os.NowUs() - at[2], attemptUs, 1);
    ExpectTook(b.os.NowUs() - t0, 3 * attemptUs, 3);
}

// One frame, its reply, and one 100 ms wait.
TEST_P(LinkResetTiming, InsNotSupportedCostsOneLongWait) {
    b.peer.Answer(kSw6D00, 2);
    EXPECT_EQ(Link_Reset(b.lib), QV_OK);
    const std::uint64_t replyUs = b.ReplyReadUs(kLinkResetFrame.size(), 2, kSw6D00.size());
    ExpectTook(b.os.NowUs() - t0, replyUs + 100'000, 1);
}

TEST_P(LinkResetTiming, OkOnTheSecondFrame) {
    b.peer.Silence().Answer(kReplyOk, 2);
    EXPECT_EQ(Link_Reset(b.lib), QV_OK);
    const std::vector<std::uint64_t> at = SentAt();
    ASSERT_EQ(at.size(), 2u);
    ExpectTook(at[1] - at[0], b.SilentReadUs() + 50'000, 1);
    const std::uint64_t replyUs = b.ReplyReadUs(kLinkResetFrame.size(), 2, kReplyOk.size());
    ExpectTook(b.os.NowUs() - at[1], replyUs + 100'000, 1);
}

// The handshake neither sets a time-out nor purges the line (the frame-complete receive bounds
// its own reads and puts the time-outs back).
TEST_P(LinkResetTiming, LeavesTheTransportAsItFoundIt) {
    b.peer.Answer(kReplyOk);
    const int timeoutWrites = b.serial ? b.serial->setTimeoutsCalls : 0;
    EXPECT_EQ(Link_Reset(b.lib), QV_OK);
    if (b.serial) {
        if (b.lib.Settings.Receive == ReceiveMode::Interval) {
            EXPECT_EQ(b.serial->setTimeoutsCalls, timeoutWrites);
        }
        EXPECT_EQ(b.serial->timeouts.ReadTotalTimeoutMultiplier, kReadMultiplierMs);
        EXPECT_EQ(b.serial->timeouts.ReadTotalTimeoutConstant, kOpenReadTimeoutMs);
        EXPECT_THAT(b.serial->purges, IsEmpty());
    } else {
        EXPECT_THAT(b.usb->timeoutsSet, IsEmpty());
    }
}

// The pauses give the processor away: the handshake sleeps on the Os for each of them and
// never spins on the clock.
TEST_P(LinkResetTiming, WaitsBySleeping) {
    b.peer.Silence().Answer(kReplyOk, 2);
    EXPECT_EQ(Link_Reset(b.lib), QV_OK);
    EXPECT_EQ(b.os.sleeps, (std::vector<std::uint32_t>{50, 100}));
}

INSTANTIATE_TEST_SUITE_P(Link, LinkResetTiming, Values(Wire::Serial, Wire::Usb), WireParamName);

// A frame the driver does not take ends the handshake at once with 33.
TEST(LinkReset, UsbSendFailureEndsTheHandshake) {
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    b.usb->failNextWrite = true;
    const std::uint64_t t0 = b.os.NowUs();
    EXPECT_EQ(Link_Reset(b.lib), QV_USB_WRITE_FAILED);
    EXPECT_EQ(b.rs().LastResult, QV_USB_WRITE_FAILED);
    EXPECT_EQ(b.os.NowUs(), t0);
    EXPECT_TRUE(b.usb->packetsWritten.empty());
}

TEST(LinkReset, UsbSendFailureOnTheSecondFrame) {
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    b.usb->readTimeoutMs = kOpenReadTimeoutMs;
    // Silent to the first frame, and the driver then refuses the next.
    struct RefuseNextWrite : sim::Peer {
        void OnHostBytes(sim::PeerOutput&, std::uint64_t, const std::uint8_t*, std::size_t,
                         std::uint32_t) override {
            device->failNextWrite = true;
        }
        sim::UsbDevice* device = nullptr;
    } peer;
    peer.device = b.usb;
    b.usb->Attach(&peer);
    const std::uint64_t t0 = b.os.NowUs();
    EXPECT_EQ(Link_Reset(b.lib), QV_USB_WRITE_FAILED);
    EXPECT_EQ(b.rs().LastResult, QV_USB_WRITE_FAILED);
    EXPECT_EQ(b.usb->packetsWritten.size(), 1u);
    ExpectTook(b.os.NowUs() - t0, (kOpenReadTimeoutMs + 50) * 1000ull, 1);
    b.usb->Attach(nullptr);
}

}  // namespace
}  // namespace qv::test
