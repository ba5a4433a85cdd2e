// COM ports on a pseudo-terminal whose far end the test drives, in real time: short waits.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "os/posix/posix_os.h"
#include "os/posix/serial_line.h"
#include "pty_peer.h"
#include "test_env.h"

namespace qv {
namespace {

using test::Bytes;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 119.9 ms counts as 119.
long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The library's read time-outs: a 40 ms gap ends a reply burst.
constexpr CommTimeouts kReplyTimeouts{40, 2, 300, 2, 20};

// Gives each test a COM1 that is already open on a fresh pseudo-terminal, with the test itself at
// the far end through peer_. Tests that close the port themselves must leave port_ either reopened
// or at kInvalidHandle.
class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Ok());
        port_ = test::OpenCom(os_, "COM1");
        ASSERT_NE(port_, kInvalidHandle);
    }
    void TearDown() override {
        if (port_ != kInvalidHandle) os_.CloseHandle(port_);
    }

    // Returns the bytes that ReadFile reported, cut to that number, even when the call failed; a
    // test that cares about success passes ok.
    Bytes Read(std::uint32_t count, bool* ok = nullptr) {
        Bytes buffer(count);
        std::uint32_t got = 0;
        const bool done = os_.ReadFile(port_, buffer.data(), count, &got);
        if (ok != nullptr) *ok = done;
        buffer.resize(got);
        return buffer;
    }

    void Send(const Bytes& bytes) {
        std::uint32_t written = 0;
        // A failed ASSERT here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(
            os_.WriteFile(port_, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written));
        ASSERT_EQ(written, bytes.size());
    }

    test::PtyPeer peer_;
    // Members are built in this order: the path must exist before the variable is set, and the
    // variable must be set before os_ is built. They are destroyed in reverse, so the variable
    // outlives os_.
    test::ScopedEnv com1_{"QVREADER_COM1", peer_.TtyPath().c_str()};
    PosixOs os_;
    Handle port_ = kInvalidHandle;
};

TEST_F(SerialPortTest, LineSettingsReachTheLine) {
    struct Case {
        std::uint32_t Rate;
        speed_t Classic;  // 0: beyond the classic rate constants
    };
    // 14400 and 28800 have no classic constant and must go through BOTHER. The closing 4800 shows
    // that the line also finds its way back from such a rate to a classic one.
    for (const Case c : {Case{9600, B9600}, Case{115200, B115200}, Case{14400, 0}, Case{28800, 0},
                         Case{4800, B4800}}) {
        SCOPED_TRACE(c.Rate);
        LineSettings s;
        ASSERT_TRUE(os_.GetCommState(port_, &s));
        s.BaudRate = c.Rate;
        s.ByteSize = 8;
        s.Parity = kNoParity;
        s.StopBits = kOneStopBit;
        ASSERT_TRUE(os_.SetCommState(port_, s));

        // Asking the master gives the settings of the tty side, so this sees what the kernel holds
        // and not what the Os remembers.
        const test::PeerRate seen = test::ReadPeerRate(peer_.Master());
        EXPECT_EQ(seen.Other, c.Classic == 0);
        EXPECT_EQ(seen.Speed, c.Rate);
        termios t{};
        ASSERT_EQ(::tcgetattr(peer_.Master(), &t), 0);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        if (c.Classic != 0) {
            EXPECT_EQ(::cfgetospeed(&t), c.Classic);
        }

        LineSettings back;
        ASSERT_TRUE(os_.GetCommState(port_, &back));
        EXPECT_EQ(back.BaudRate, c.Rate);
        EXPECT_EQ(back.ByteSize, 8);
        EXPECT_EQ(back.Parity, kNoParity);
        EXPECT_EQ(back.StopBits, kOneStopBit);
    }
}

TEST_F(SerialPortTest, SettingsTheLineCannotTakeFailAndChangeNothing) {
    LineSettings good;
    ASSERT_TRUE(os_.GetCommState(port_, &good));
    // 19200 is the rate of none of the rejected settings, so if one of them were applied even in
    // part, with its 0 or 9600, the rate read below would show it.
    good.BaudRate = 19200;
    ASSERT_TRUE(os_.SetCommState(port_, good));
    struct Case {
        const char* What;
        LineSettings Settings;
    };
    const Case cases[] = {
        {"rate 0 (hang-up)", {0, 8, kNoParity, kOneStopBit, 0}},
        {"9 data bits", {9600, 9, kNoParity, kOneStopBit, 0}},
        {"4 data bits", {9600, 4, kNoParity, kOneStopBit, 0}},
        {"mark parity", {9600, 8, 3, kOneStopBit, 0}},
        {"1.5 stop bits", {9600, 8, kNoParity, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_FALSE(os_.SetCommState(port_, c.Settings));
        EXPECT_EQ(test::ReadPeerRate(peer_.Master()).Speed, 19200u);
    }
}

TEST(SerialFlowControl, HardwareHandshakeStaysAsThePortHadIt) {
    for (const bool handshake : {true, false}) {
        SCOPED_TRACE(handshake);
        test::PtyPeer peer;
        ASSERT_TRUE(peer.Ok());
        termios t{};
        ASSERT_EQ(::tcgetattr(peer.Master(), &t), 0);
        // The handshake bit is set from the far end before the port is opened, so it stands for a
        // setting that the port already had.
        t.c_cflag = handshake ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~CRTSCTS);
        ASSERT_EQ(::tcsetattr(peer.Master(), TCSANOW, &t), 0);
        test::ScopedEnv com2("QVREADER_COM2", peer.TtyPath().c_str());
        PosixOs os;
        const Handle h = test::OpenCom(os, "COM2");
        ASSERT_NE(h, kInvalidHandle);

        LineSettings s;
        ASSERT_TRUE(os.GetCommState(h, &s));
        EXPECT_EQ(s.FlowControl, handshake ? posix::kFlowRtsCts : 0u);
        s.BaudRate = 115200;
        // Asks for the opposite of what the port has. The call must still succeed, with the new
        // rate, and leave the handshake bit alone.
        s.FlowControl = handshake ? 0 : posix::kFlowRtsCts;  // not the library's to change
        ASSERT_TRUE(os.SetCommState(h, s));
        ASSERT_EQ(::tcgetattr(peer.Master(), &t), 0);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, handshake);
        os.CloseHandle(h);
    }
}

TEST_F(SerialPortTest, ControlBytesPassUnchangedBothWays) {
    // A terminal in its usual line mode would translate, swallow or act on bytes like these, so
    // they arrive intact only if the line passes raw data in both directions.
    const Bytes control{0x11, 0x13, 0x0D, 0x0A, 0x00, 0x7F, 0xFF, 0x03, 0x1A};
    ASSERT_TRUE(os_.SetCommTimeouts(port_, kReplyTimeouts));

    peer_.Send(control);
    EXPECT_EQ(Read(static_cast<std::uint32_t>(control.size())), control);
    // Nothing was echoed back to the line.
    EXPECT_TRUE(peer_.Receive(16, 30).empty());

    Send(control);
    // Asks for eight bytes more than were sent, so that any added on the way would show. The count
    // is therefore not reached, and the call waits out its 200 ms.
    EXPECT_EQ(peer_.Receive(control.size() + 8, 200), control);
}

TEST_F(SerialPortTest, AGapAfterTheFirstBurstEndsTheRead) {
    ASSERT_TRUE(os_.SetCommTimeouts(port_, kReplyTimeouts));
    const Bytes first{0x01, 0x02, 0x03, 0x04, 0x05};
    const Bytes second{0x06, 0x07, 0x08};
    std::thread sender([&] {
        peer_.Send(first);
        // 100 ms is well past the 40 ms interval limit, so the first read ends before the second
        // burst is sent. The second read may wait 2 x 270 + 300 = 840 ms in total, which leaves
        // ample time for that burst.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer_.Send(second);
    });
    const Bytes got = Read(270);
    const Bytes next = Read(270);
    sender.join();
    EXPECT_EQ(got, first);
    EXPECT_EQ(next, second);
}

TEST_F(SerialPortTest, WithoutAnIntervalLimitBurstsJoinUntilTheCount) {
    // An interval of 0 sets no limit between bytes, so the 60 ms pause, which would end a read
    // under kReplyTimeouts, does not end this one. It ends when the fourth byte arrives, with the
    // 1000 ms total as a backstop.
    ASSERT_TRUE(os_.SetCommTimeouts(port_, CommTimeouts{0, 0, 1000, 0, 0}));
    std::thread sender([&] {
        peer_.Send({0x01, 0x02});
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        peer_.Send({0x03, 0x04});
    });
    const Bytes got = Read(4);
    sender.join();
    EXPECT_EQ(got, (Bytes{0x01, 0x02, 0x03, 0x04}));
}

TEST_F(SerialPortTest, ASilentLineGivesSuccessWithNothingAfterTheTotalTimeout) {
    // 2 ms x 10 bytes + 100 ms.
    ASSERT_TRUE(os_.SetCommTimeouts(port_, CommTimeouts{40, 2, 100, 2, 20}));
    const auto start = Clock::now();
    bool ok = false;
    const Bytes got = Read(10, &ok);
    const long took = MsSince(start);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(got.empty());
    // The total is 120 ms; the bound is slightly lower to allow for rounding in the clocks.
    EXPECT_GE(took, 118);
    EXPECT_LT(took, 2000);  // it ended
}

TEST_F(SerialPortTest, IntervalMaxdwordWithoutTotalsReturnsAtOnceWithWhatIsThere) {
    ASSERT_TRUE(os_.SetCommTimeouts(port_, CommTimeouts{0xFFFFFFFFu, 0, 0, 0, 0}));
    bool ok = false;
    EXPECT_TRUE(Read(10, &ok).empty());
    EXPECT_TRUE(ok);
    peer_.Send({0x42, 0x43});
    // This read does not wait, so the bytes need time to cross to the tty side first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Read(10, &ok), (Bytes{0x42, 0x43}));
    EXPECT_TRUE(ok);
}

TEST_F(SerialPortTest, PurgeDiscardsWhatHasArrived) {
    peer_.Send({0x01, 0x02, 0x03});
    // Bytes still on their way during the purge would turn up afterwards and fail the read below,
    // so they are given time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(
        os_.PurgeComm(port_, kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear));
    ASSERT_TRUE(os_.SetCommTimeouts(port_, CommTimeouts{0xFFFFFFFFu, 0, 0, 0, 0}));
    EXPECT_TRUE(Read(10).empty());
    // 0x10 is none of the four purge flags, and the call must refuse it.
    EXPECT_FALSE(os_.PurgeComm(port_, 0x10));
}

TEST_F(SerialPortTest, APeerThatHangsUpMidFrameEndsTheReadWithAnIoError) {
    // No time-out at all: only noticing the hang-up can end this read.
    ASSERT_TRUE(os_.SetCommTimeouts(port_, CommTimeouts{0, 0, 0, 0, 0}));
    std::thread sender([&] {
        peer_.Send({0x60, 0x00, 0x08});
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        peer_.Close();
    });
    bool ok = true;
    const Bytes got = Read(11, &ok);
    sender.join();
    // Either outcome is allowed here: the read may hand over the bytes that came before the
    // hang-up and succeed, or fail at once with the I/O error. Which one comes depends on when the
    // hang-up is noticed.
    if (ok) {
        EXPECT_LT(got.size(), 11u);
    } else {
        std::uint32_t errors = 0;
        ASSERT_TRUE(os_.ClearCommError(port_, &errors));
        EXPECT_EQ(errors, kCeIoe);
    }
    // A line that has gone stays gone, for reads and writes alike.
    EXPECT_TRUE(Read(11, &ok).empty());
    EXPECT_FALSE(ok);
    std::uint32_t errors = 0;
    ASSERT_TRUE(os_.ClearCommError(port_, &errors));
    // The error must be reported for this failed read too, even if the call in the branch above
    // has already fetched it once.
    EXPECT_EQ(errors, kCeIoe);
    const std::uint8_t byte = 0x55;
    // Starts at 9 so that the 0 expected below can only come from the failing call.
    std::uint32_t written = 9;
    EXPECT_FALSE(os_.WriteFile(port_, &byte, 1, &written));
    EXPECT_EQ(written, 0u);
}

TEST_F(SerialPortTest, APortIsOpenedExclusivelyUntilItIsClosed) {
    EXPECT_EQ(test::OpenCom(os_, "COM1"), kInvalidHandle);
    PosixOs other;  // another library in the process
    EXPECT_EQ(test::OpenCom(other, "COM1"), kInvalidHandle);
    // Reaches past the Os: a plain open of the tty by path must be refused too, which takes the
    // kernel's exclusive mode and not just a record kept inside the process.
    EXPECT_FALSE(test::UnprivilegedOpenSucceeds(peer_.TtyPath()));

    ASSERT_TRUE(os_.CloseHandle(port_));
    port_ = test::OpenCom(os_, "COM1");
    ASSERT_NE(port_, kInvalidHandle);
    ASSERT_TRUE(os_.CloseHandle(port_));
    // Keeps TearDown from closing the handle a second time.
    port_ = kInvalidHandle;
    // The far side stayed open all along: the tty must not keep the exclusive mode.
    EXPECT_TRUE(test::UnprivilegedOpenSucceeds(peer_.TtyPath()));
}

TEST_F(SerialPortTest, ASerialPortTakesNoIoControl) {
    const std::uint8_t in[4] = {100, 0, 0, 0};
    std::uint32_t returned = 0;
    EXPECT_FALSE(os_.DeviceIoControl(port_, kIoctlUsbSetTimeout, in, 4, nullptr, 0, &returned));
    // The buffer sizes are still accepted, so a caller that sets up its port this way does not
    // fail.
    EXPECT_TRUE(os_.SetupComm(port_, 270, 270));
}

TEST_F(SerialPortTest, ReadAndWriteWithoutABufferFail) {
    // Starts at 5 so that the check for 0 proves the failing read wrote the count.
    std::uint32_t n = 5;
    EXPECT_FALSE(os_.ReadFile(port_, nullptr, 4, &n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(os_.WriteFile(port_, nullptr, 4, &n));
    // A null buffer is refused only when bytes are asked for; a read of zero bytes succeeds
    // without one.
    EXPECT_TRUE(os_.ReadFile(port_, nullptr, 0, &n));
}

TEST(SerialOpen, WhatIsNoTtyDoesNotOpen) {
    test::TempDir dir;
    const std::string plain = dir.Path() + "/plain";
    test::WriteFileText(plain, "not a tty");
    // Three ways to be no tty: a path that does not exist, a regular file that can be opened, and
    // a directory. The last two exist, so being there is not enough for the open to succeed.
    for (const std::string& path : {dir.Path() + "/missing", plain, dir.Path()}) {
        SCOPED_TRACE(path);
        test::ScopedEnv com3("QVREADER_COM3", path.c_str());
        PosixOs os;
        EXPECT_EQ(test::OpenCom(os, "COM3"), kInvalidHandle);
    }
}

// An empty setting names no device: the default tty, whatever it holds, is not opened.
TEST(SerialOpen, AnEmptySettingOpensNothing) {
    test::ScopedEnv com1("QVREADER_COM1", "");
    PosixOs os;
    EXPECT_EQ(test::OpenCom(os, "COM1"), kInvalidHandle);
}

}  // namespace
}  // namespace qv
