// Opening a reader by port number: the link reset at 9600, the move to the stored rate and
// then to 115200, a reader left at a raised rate, and the ways an open fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "open_fixture.h"

namespace qv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The reader state shows no open reader and names the slot that failed.
template <class B>
void ExpectReleasedSlot(B& b, int slot) {
    EXPECT_EQ(b.rs().PortOpen, 0);
    EXPECT_EQ(b.rs().PortHandle, kNullHandle);
    EXPECT_EQ(b.rs().TransportKind, kTransportNone);
    EXPECT_EQ(b.rs().CurrentPortIndex, slot);
    EXPECT_EQ(b.lib.Slot(slot).PortOpen, 0);
    EXPECT_EQ(b.lib.Slot(slot).PortHandle, kNullHandle);
}

// ... and the bench's own device has been closed again.
template <class B>
void ExpectReleased(B& b, int slot) {
    ExpectReleasedSlot(b, slot);
    if (b.serial) {
        EXPECT_FALSE(b.serial->open);
    }
    if (b.usb) {
        EXPECT_FALSE(b.usb->open);
    }
}

TEST(InitCom, FreshReaderWithoutSettingsFileEndsAt115200) {
    Bench b;
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk);
    ASSERT_EQ(InitCom(b.lib, 1, 0), QV_OK);

    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    EXPECT_EQ(b.peer.StepsLeft(), 0u);
    // The reader answers each set-baud at the old rate; the host follows afterwards.
    EXPECT_THAT(b.peer.heardBaud, ElementsAre(9600u, 9600u, 9600u));
    EXPECT_THAT(b.serial->baudHistory, ElementsAre(9600u, 9600u, 115200u));
    EXPECT_EQ(b.rs().CurrentBaud, 115200u);
    EXPECT_EQ(b.os.profileWrites, 2);  // 9600 while opening, then 115200
    EXPECT_EQ(StoredRate(b.os, "COM1"), 115200u);
    EXPECT_EQ(b.rs().LastResult, QV_OK);
    EXPECT_EQ(b.rs().PortOpen, 1);
    EXPECT_EQ(b.Slot().PortOpen, 1);
    EXPECT_EQ(b.rs().CurrentPortIndex, kCom1Slot);
    EXPECT_STREQ(b.Slot().PortName, "COM1");
}

TEST(InitCom, ReaderLeftAt115200IsReachedAtTheStoredRate) {
    Bench b;
    WriteSettings(b.os, "[Speed]\r\nCOM1=115200\r\n");
    b.peer.Silence(3).Expect(kLinkResetFrame, kReplyOk).Expect(SetBaudFrame(7), kReplyOk);
    ASSERT_EQ(InitCom(b.lib, 1, 0), QV_OK);

    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    const std::vector<Bytes> frames = b.FramesSent();
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(frames[i], kLinkResetFrame) << i;
    // Three link resets unanswered at 9600, the fourth heard at 115200; the only set-baud is
    // the one that settles every serial reader at 115200.
    EXPECT_THAT(b.peer.heardBaud, ElementsAre(9600u, 9600u, 9600u, 115200u, 115200u));
    EXPECT_THAT(b.serial->baudHistory, ElementsAre(9600u, 115200u, 115200u));
    EXPECT_EQ(b.os.profileWrites, 1);  // the opening itself stores nothing
    EXPECT_EQ(StoredRate(b.os, "COM1"), 115200u);
    EXPECT_EQ(b.rs().PortOpen, 1);
    EXPECT_EQ(b.Slot().PortOpen, 1);
}

TEST(InitCom, ReaderSilentAtBothRatesReleasesThePort) {
    Bench b;
    WriteSettings(b.os, "[Speed]\r\nCOM1=57600\r\n");
    b.rs().IfdSelect = 3;
    b.peer.Silence(6);
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_NO_ANSWER);

    EXPECT_EQ(b.rs().LastResult, QV_NO_ANSWER);
    EXPECT_THAT(b.peer.heardBaud, ElementsAre(9600u, 9600u, 9600u, 57600u, 57600u, 57600u));
    EXPECT_EQ(b.serial->closes, 1);
    ExpectReleased(b, kCom1Slot);
    EXPECT_EQ(b.rs().IfdSelect, 3);  // a failed serial open keeps the slot choice
    EXPECT_EQ(b.os.profileWrites, 0);
    EXPECT_EQ(StoredRate(b.os, "COM1"), 57600u);
}

TEST(InitCom, OpenPortIsMadeCurrentAndStillMovedTo115200) {
    Bench b;  // COM1
    sim::ScriptedPeer com2Peer;
    sim::SerialDevice& com2 = b.os.AddSerial("COM2", &com2Peer);
    com2Peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk);
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk);
    ASSERT_EQ(InitCom(b.lib, 2, 0), QV_OK);
    ASSERT_EQ(InitCom(b.lib, 1, 0), QV_OK);
    const Handle com2Handle = b.lib.Slot(kCom2Slot).PortHandle;

    b.rs().IfdSelect = 1;
    ASSERT_EQ(InitCom(b.lib, 2, 0), QV_OK);
    EXPECT_EQ(com2.opens, 1);
    EXPECT_THAT(com2Peer.mismatches, IsEmpty());
    EXPECT_EQ(com2Peer.StepsLeft(), 0u);
    ASSERT_EQ(com2Peer.heard.size(), 4u);
    EXPECT_EQ(com2Peer.heard.back(), SetBaudFrame(7));
    EXPECT_EQ(b.rs().CurrentPortIndex, kCom2Slot);
    EXPECT_EQ(b.rs().PortHandle, com2Handle);
    EXPECT_EQ(b.rs().IfdSelect, 0);
    EXPECT_EQ(StoredRate(b.os, "COM2"), 115200u);
    // COM1 stays open behind it.
    EXPECT_TRUE(b.serial->open);
    EXPECT_EQ(b.lib.Slot(kCom1Slot).PortOpen, 1);
}

struct PortCase {
    std::int32_t port;
    Wire wire;
};
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << "InitCom(" << c.port << ")";
}

class InitComPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(InitComPort, OpensTheFirstDeviceOfItsKind) {
    const PortCase c = GetParam();
    Bench b{c.wire};
    b.peer.Expect(kLinkResetFrame, kReplyOk);
    if (c.wire == Wire::Serial)
        b.peer.Expect(SetBaudFrame(1), kReplyOk).Expect(SetBaudFrame(7), kReplyOk);
    ASSERT_EQ(InitCom(b.lib, c.port, 0), QV_OK);

    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    EXPECT_EQ(b.peer.StepsLeft(), 0u);
    EXPECT_EQ(b.rs().CurrentPortIndex, b.slot);
    EXPECT_EQ(b.Slot().PortOpen, 1);
    if (c.wire == Wire::Usb) {
        // No baud rate on USB: only the link reset goes out, and nothing is stored.
        EXPECT_EQ(b.usb->opens, 1);
        EXPECT_EQ(b.usb->lastShareMode, kFileShareRead | kFileShareWrite);
        EXPECT_THAT(b.FramesSent(), ElementsAre(kLinkResetFrame));
        EXPECT_STREQ(b.Slot().PortName, "QVUSB1");
        EXPECT_EQ(b.rs().CurrentBaud, 9600u);
        EXPECT_EQ(b.os.profileReads + b.os.profileWrites, 0);
    } else {
        EXPECT_EQ(b.serial->opens, 1);
        EXPECT_STREQ(b.Slot().PortName, "COM1");
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, InitComPort,
                         ::testing::Values(PortCase{0, Wire::Serial}, PortCase{1, Wire::Serial},
                                           PortCase{5, Wire::Usb}, PortCase{9, Wire::Usb}));

TEST(InitCom, NegativePortTouchesNothing) {
    Bench b;
    b.rs().IfdSelect = 2;
    b.rs().LastResult = QV_REPLY_TIMEOUT;
    EXPECT_EQ(InitCom(b.lib, -1, 0), QV_BAD_ARGUMENT);
    EXPECT_EQ(b.rs().LastResult, QV_BAD_ARGUMENT);
    EXPECT_EQ(b.rs().IfdSelect, 2);
    EXPECT_EQ(b.rs().CurrentPortIndex, ReaderState{}.CurrentPortIndex);
    EXPECT_EQ(b.serial->opens, 0);
    EXPECT_EQ(b.os.profileReads, 0);
    EXPECT_THAT(b.peer.heard, IsEmpty());
}

TEST(InitCom, SetBaudRefusedWhileOpeningReleasesThePort) {
    Bench b;
    b.peer.Expect(kLinkResetFrame, kReplyOk).Expect(SetBaudFrame(1), kReplyRefused);
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastResult, QV_STATUS_WORD);
    EXPECT_THAT(b.serial->baudHistory, ElementsAre(9600u));
    EXPECT_EQ(b.rs().CurrentBaud, 9600u);
    EXPECT_EQ(b.os.profileWrites, 0);
    EXPECT_EQ(SettingsText(b.os), "");
    ExpectReleased(b, kCom1Slot);
}

TEST(InitCom, SetBaudRefusedAfterOpeningKeepsThePortAtItsRate) {
    Bench b;
    b.rs().IfdSelect = 1;
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyRefused);
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_STATUS_WORD);
    EXPECT_EQ(b.rs().LastResult, QV_STATUS_WORD);
    EXPECT_EQ(b.rs().IfdSelect, 0);
    EXPECT_THAT(b.serial->baudHistory, ElementsAre(9600u, 9600u));
    EXPECT_EQ(StoredRate(b.os, "COM1"), 9600u);
    EXPECT_TRUE(b.serial->open);
    EXPECT_EQ(b.rs().PortOpen, 1);
    EXPECT_EQ(b.Slot().PortOpen, 1);
}

// The host port refuses a call after the reader has heard so many frames.
struct FaultCase {
    const char* name;
    const char* stored;  // settings file, or nullptr for none
    int silentResets;    // link resets the reader leaves unanswered
    int framesBeforeFault;
    bool sim::SerialDevice::*fault;
    std::uint32_t storedAfter;  // rate in the file afterwards (0: none)
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class InitComHostFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InitComHostFault, Gives135AndReleasesThePort) {
    const FaultCase c = GetParam();
    Bench b;
    if (c.stored) WriteSettings(b.os, c.stored);
    b.peer.Silence(c.silentResets).Expect(kLinkResetFrame, kReplyOk);
    for (int i = 0; i < 3; ++i)
        b.peer.Answer(kReplyOk);
    BreakingPeer breaking(b.peer, c.framesBeforeFault, &(b.serial->*c.fault));
    b.serial->Attach(&breaking);

    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_PORT_SETTINGS);
    EXPECT_EQ(b.rs().LastResult, QV_PORT_SETTINGS);
    ExpectReleased(b, kCom1Slot);
    EXPECT_EQ(StoredRate(b.os, "COM1"), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InitComHostFault,
    ::testing::Values(
        // The reader accepted set-baud but the host port cannot follow.
        FaultCase{"HostCannotFollowSetBaud", nullptr, 0, 2, &sim::SerialDevice::failSetState, 0},
        // Silent at 9600; the host cannot move to the stored rate.
        FaultCase{"HostCannotMoveToStoredRate", "[Speed]\nCOM1=38400\n", 3, 3,
                  &sim::SerialDevice::failGetState, 38400},
        // The reader answered at 9600; the port's working time-outs are refused.
        FaultCase{"TimeoutsRefusedAt9600", nullptr, 0, 1, &sim::SerialDevice::failSetTimeouts, 0},
        // The reader answered at the stored rate; the working time-outs are refused.
        FaultCase{"TimeoutsRefusedAtStoredRate", "[Speed]\nCOM1=38400\n", 3, 4,
                  &sim::SerialDevice::failSetTimeouts, 38400}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A SimOs that logs every serial time-out set, against the frames the reader had heard by then,
// and refuses those with one read-total constant.
class TimeoutsOs : public sim::SimOs {
  public:
    struct Entry {
        std::size_t framesHeard;
        CommTimeouts timeouts;
    };
    const sim::ScriptedPeer* peer = nullptr;
    std::vector<Entry> set;
    std::uint32_t refusedConstant = 0;  // 0: none refused

    bool SetCommTimeouts(Handle h, const CommTimeouts& t) override {
        if (refusedConstant != 0 && t.ReadTotalTimeoutConstant == refusedConstant) return false;
        if (host_.Chosen(t)) set.push_back({peer->heard.size(), t});
        return SimOs::SetCommTimeouts(h, t);
    }

  private:
    sim::HostTimeouts host_;
};

// After a reader answered the link reset at 9600 the port gets its working time-outs, the read
// constant being the response time-out, before anything else is sent; when the port refuses
// them the open fails with 135 and nothing more is sent.
class WorkingTimeouts : public ::testing::TestWithParam<bool> {};

TEST_P(WorkingTimeouts, FollowAGoodLinkResetAt9600) {
    const bool refused = GetParam();
    BasicBench<TimeoutsOs> b;
    b.os.peer = &b.peer;
    b.rs().ResponseTimeoutMs = 2451;  // as an earlier T=1 card of the process left it
    if (refused) b.os.refusedConstant = 2451;
    b.peer.Expect(kLinkResetFrame, kReplyOk);
    if (!refused) b.peer.Expect(SetBaudFrame(1), kReplyOk).Expect(SetBaudFrame(7), kReplyOk);

    ASSERT_EQ(InitCom(b.lib, 1, 0), refused ? QV_PORT_SETTINGS : QV_OK);
    EXPECT_TRUE(b.ScriptMet());
    if (refused) {
        EXPECT_EQ(b.rs().LastResult, QV_PORT_SETTINGS);
        ExpectReleased(b, kCom1Slot);
        return;
    }
    std::vector<CommTimeouts> afterReset;
    for (const TimeoutsOs::Entry& e : b.os.set)
        if (e.framesHeard == 1) afterReset.push_back(e.timeouts);
    ASSERT_FALSE(afterReset.empty());
    const CommTimeouts& t = afterReset.front();
    EXPECT_EQ(t.ReadIntervalTimeout, 40u);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 2451u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 20u);
}

INSTANTIATE_TEST_SUITE_P(Port, WorkingTimeouts, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Refused" : "Applied"; });

TEST(InitCom, RefusedCommStateWhenOpeningTheDevice) {
    Bench b;
    b.serial->failSetState = true;
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_PORT_SETTINGS);
    EXPECT_THAT(b.peer.heard, IsEmpty());
    ExpectReleased(b, kCom1Slot);
}

TEST(InitCom, FailedOpenLeavesTheOtherOpenPortAlone) {
    Bench b;  // COM1
    sim::SerialDevice& com2 = b.os.AddSerial("COM2");
    com2.failOpen = true;
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk);
    ASSERT_EQ(InitCom(b.lib, 1, 0), QV_OK);
    const Handle com1Handle = b.rs().PortHandle;

    EXPECT_EQ(InitCom(b.lib, 2, 0), QV_OPEN_FAILED);
    ExpectReleasedSlot(b, kCom2Slot);
    EXPECT_TRUE(b.serial->open);
    EXPECT_EQ(b.serial->closes, 0);
    EXPECT_EQ(b.lib.Slot(kCom1Slot).PortOpen, 1);
    EXPECT_EQ(b.lib.Slot(kCom1Slot).PortHandle, com1Handle);

    // The reader left open is made current again without a new link reset.
    b.peer.Expect(SetBaudFrame(7), kReplyOk);
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_OK);
    EXPECT_EQ(b.rs().PortHandle, com1Handle);
    EXPECT_EQ(b.serial->opens, 1);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
}

TEST(InitCom, SuccessResetsTheSlotChoiceAndFailureOnSerialKeepsIt) {
    struct Case {
        Wire wire;
        bool answers;
        std::uint8_t ifdAfter;
    };
    for (const Case c : {Case{Wire::Serial, true, 0}, Case{Wire::Serial, false, 7},
                         Case{Wire::Usb, true, 0}, Case{Wire::Usb, false, 0}}) {
        SCOPED_TRACE(std::string(WireName(c.wire)) + (c.answers ? " answers" : " silent"));
        Bench b{c.wire};
        if (c.answers)
            for (int i = 0; i < 3; ++i)
                b.peer.Answer(kReplyOk);
        else
            b.peer.Silence(6);
        b.rs().IfdSelect = 7;
        const ResultCode r = InitCom(b.lib, c.wire == Wire::Usb ? 5 : 1, 0);
        EXPECT_EQ(r == QV_OK, c.answers) << r;
        EXPECT_EQ(b.rs().IfdSelect, c.ifdAfter);
        if (!c.answers) {
            ExpectReleased(b, b.slot);
        }
    }
}

TEST(InitCom, LongAcceptedReplyFitsTheReplyBuffers) {
    // A set-baud reply as long as a frame can carry still ends in 90 00.
    Bytes data = Cat({Pattern(kReplyStorage - 4), Hex("90 00")});
    const Bytes longReply = Frame(0x0F, kCtrlLengthBit8, data);
    Bench b;
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), longReply)
        .Expect(SetBaudFrame(7), longReply);
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_OK);
    EXPECT_EQ(StoredRate(b.os, "COM1"), 115200u);
}

// When the new rate cannot be stored, the reader goes back, with the host, to the rate the file
// holds (9600 when none): the next open must find it at 9600 or at the stored rate.
struct UnstoredCase {
    const char* name;
    const char* stored;  // settings file, or nullptr for none
    int silentResets;
    std::vector<std::uint8_t> setBauds;  // every set-baud the reader hears, in order
    std::uint32_t endBaud;               // where reader and host end
};
void PrintTo(const UnstoredCase& c, std::ostream* os) {
    *os << c.name;
}

class InitComUnstored : public ::testing::TestWithParam<UnstoredCase> {};

TEST_P(InitComUnstored, LeavesTheReaderAtTheRateTheFileHolds) {
    const UnstoredCase c = GetParam();
    Bench b;
    if (c.stored) WriteSettings(b.os, c.stored);
    const std::string before = SettingsText(b.os);
    b.os.failProfileWrites = true;  // a directory that cannot be written, a full disk
    b.peer.Silence(c.silentResets).Expect(kLinkResetFrame, kReplyOk);
    for (const std::uint8_t index : c.setBauds)
        b.peer.Expect(SetBaudFrame(index), kReplyOk);

    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_OK);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    EXPECT_EQ(b.peer.StepsLeft(), 0u);
    EXPECT_EQ(b.rs().LastResult, QV_OK);
    EXPECT_EQ(b.rs().CurrentBaud, c.endBaud);
    EXPECT_EQ(b.serial->settings.BaudRate, c.endBaud);
    EXPECT_EQ(b.rs().PortOpen, 1);
    EXPECT_EQ(b.Slot().PortOpen, 1);
    EXPECT_EQ(SettingsText(b.os), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitComUnstored,
    ::testing::Values(UnstoredCase{"NoFile", nullptr, 0, {1, 7, 1}, 9600},
                      UnstoredCase{"FileHolds57600", "[Speed]\nCOM1=57600\n", 0, {6, 7, 6}, 57600},
                      UnstoredCase{"ReaderFoundAt57600", "[Speed]\nCOM1=57600\n", 3, {7, 6}, 57600},
                      // The file already holds the new rate: the reader stays there.
                      UnstoredCase{"FileHolds115200", "[Speed]\nCOM1=115200\n", 0, {7, 7}, 115200}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InitCom, ARateThatCannotBeStoredAndAReaderThatWillNotGoBack) {
    Bench b;
    b.os.failProfileWrites = true;
    b.peer.Expect(kLinkResetFrame, kReplyOk)
        .Expect(SetBaudFrame(1), kReplyOk)
        .Expect(SetBaudFrame(7), kReplyOk)
        .Expect(SetBaudFrame(1), kReplyRefused);
    // The reader stays at 115200 where no open will look for it: that is no success.
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_STATUS_WORD);
    EXPECT_THAT(b.peer.mismatches, IsEmpty());
    EXPECT_EQ(b.rs().LastResult, QV_STATUS_WORD);
    EXPECT_EQ(b.rs().CurrentBaud, 115200u);
    EXPECT_TRUE(b.serial->open);  // the port stays open whatever the move to 115200 gives
}

TEST(InitCom, ASilentReaderIsLookedForAsBeforeWhenWritesFail) {
    Bench b;
    WriteSettings(b.os, "[Speed]\r\nCOM1=57600\r\n");
    b.os.failProfileWrites = true;
    b.peer.Silence(6);
    EXPECT_EQ(InitCom(b.lib, 1, 0), QV_NO_ANSWER);
    EXPECT_THAT(b.peer.heardBaud, ElementsAre(9600u, 9600u, 9600u, 57600u, 57600u, 57600u));
    EXPECT_EQ(b.os.profileWrites, 0);
    ExpectReleased(b, kCom1Slot);
}

}  // namespace
}  // namespace qv::test
