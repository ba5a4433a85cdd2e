// The USB reader's stand-in: a packet socket whose server end the test holds.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "os/posix/posix_os.h"
#include "pty_peer.h"
#include "test_env.h"

namespace qv {
namespace {

using test::Bytes;

// Drives PosixOs's USB path against a Unix packet socket, with both ends in one process. The
// fixture listens on a path named by QVREADER_USB0, opens the device through the Os and accepts
// the connection, so that a test can act as the reader on server_ and as the library on reader_.
// The tests cover packet boundaries, time-outs with and without signals, a lost peer, and the
// calls that must be refused. The time-out tests run in real time, so their bounds leave slack for
// scheduling.
constexpr const char* kUsb0 = "\\\\.\\QvUsbReader-0";

// Opens the reader's device as the library does: shared read and write.
Handle OpenUsb(Os& os, const char* name) {
    return os.CreateFileA(name, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                          kOpenExisting, kFileAttributeNormal);
}

class UsbSocketTest : public ::testing::Test {
  protected:
    // The order matters: the socket must be listening before the open connects to it. The
    // connection then waits in the backlog, which lets one thread open first and accept
    // afterwards.
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        // SOCK_SEQPACKET keeps message boundaries, so one send is one packet at the other end; a
        // stream socket could merge or split them.
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address and the - 1 leave a terminating null even when the path is cut.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 4), 0);
        reader_ = OpenUsb(os_, kUsb0);
        ASSERT_NE(reader_, kInvalidHandle);
        server_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_GE(server_, 0);
    }
    // The checks against the initial values let this run after a SetUp that stopped halfway, or
    // after a test that closed server_ itself.
    void TearDown() override {
        if (reader_ != kInvalidHandle) os_.CloseHandle(reader_);
        if (server_ >= 0) ::close(server_);
        if (listener_ >= 0) ::close(listener_);
    }

    void ServerSends(const Bytes& packet) {
        ASSERT_EQ(::send(server_, packet.data(), packet.size(), 0),
                  static_cast<ssize_t>(packet.size()));
    }

    Bytes Read(bool* ok) {
        // 40 bytes hold the largest packet the tests build: a count byte, 38 data bytes and a
        // trailer.
        Bytes packet(40);
        // A value no read here can return: if ReadFile left it alone, the packet would come back
        // as 99 bytes and fail the comparisons.
        std::uint32_t got = 99;
        *ok = os_.ReadFile(reader_, packet.data(), 40, &got);
        packet.resize(got);
        return packet;
    }

    // Sends the time-out as four bytes, lowest first: 350 is 0x15E and goes out as 5E 01 00 00.
    // The control returns no data, so the count must be reset from 7 to 0.
    bool SetTimeout(std::uint32_t ms) {
        const std::uint8_t in[4] = {
            static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ms >> 8),
            static_cast<std::uint8_t>(ms >> 16), static_cast<std::uint8_t>(ms >> 24)};
        std::uint32_t returned = 7;
        const bool ok =
            os_.DeviceIoControl(reader_, kIoctlUsbSetTimeout, in, 4, nullptr, 0, &returned);
        EXPECT_EQ(returned, 0u);
        return ok;
    }

    // Declaration order counts: the directory gives the path, the path the variable, and the
    // variable is set before os_ exists. Destruction runs the other way, so the directory goes
    // last.
    test::TempDir dir_;
    std::string path_ = dir_.Path() + "/usb0";
    test::ScopedEnv usb0_{"QVREADER_USB0", path_.c_str()};
    PosixOs os_;
    int listener_ = -1;
    int server_ = -1;
    Handle reader_ = kInvalidHandle;
};

// Builds a count byte, that many rising data bytes and a trailer: Packet(3, 1, 0x00) is 03 01 02
// 03 00.
Bytes Packet(std::uint8_t count, std::uint8_t first, std::uint8_t trailer) {
    Bytes p{count};
    for (std::uint8_t i = 0; i < count; ++i)
        p.push_back(static_cast<std::uint8_t>(first + i));
    p.push_back(trailer);
    return p;
}

TEST_F(UsbSocketTest, EachPacketOfAFrameIsOneRead) {
    // A 77-byte frame as the driver delivers it: two full packets and one of a single byte.
    const Bytes packets[] = {Packet(38, 0, 0xFF), Packet(38, 38, 0xFF), Packet(1, 76, 0x00)};
    // All three are queued before the first read, so a read that took more than one packet would
    // show.
    for (const Bytes& p : packets)
        ServerSends(p);
    for (const Bytes& p : packets) {
        bool ok = false;
        EXPECT_EQ(Read(&ok), p);
        EXPECT_TRUE(ok);
    }
}

TEST_F(UsbSocketTest, EachWriteIsOnePacket) {
    const Bytes link{0x09, 0xF0, 0x00, 0x04, 0xB0, 0xE1, 0x00, 0x00, 0x85, 0x02, 0x00};
    const Bytes full = Packet(38, 0x10, 0xFF);
    for (const Bytes* p : {&link, &full}) {
        std::uint32_t written = 0;
        ASSERT_TRUE(
            os_.WriteFile(reader_, p->data(), static_cast<std::uint32_t>(p->size()), &written));
        EXPECT_EQ(written, p->size());
    }
    for (const Bytes* p : {&link, &full}) {
        // Room for 64 bytes exceeds the 11 and 40 of both packets together, so two writes merged
        // into one would be seen and not cut off.
        Bytes got(64);
        const ssize_t n = ::recv(server_, got.data(), got.size(), 0);
        ASSERT_GT(n, 0);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, *p);
    }
}

TEST_F(UsbSocketTest, TheIoControlSetsTheReceiveTimeout) {
    ASSERT_TRUE(SetTimeout(80));
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    // A time-out is a successful read of no bytes, not a failure; ok is checked below.
    EXPECT_TRUE(Read(&ok).empty());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    EXPECT_TRUE(ok);
    EXPECT_GE(took, 75);
    EXPECT_LT(took, 2000);  // it ended
}

// The handler does nothing but must exist: SIGUSR1 would end the process by default, and an
// ignored signal would not break a wait.
void Wake(int) {}

// SIGUSR1 to the thread that made it, every 100 ms until it is stopped or `most` have been
// sent (so that a wait that starts again at each signal still ends), without SA_RESTART:
// each breaks the wait it lands in.
class Signals {
  public:
    explicit Signals(int most) {
        struct sigaction wake {};
        wake.sa_handler = Wake;
        sigaction(SIGUSR1, &wake, &before_);
        // Taken here, on the thread that will wait; inside the lambda it would name the sending
        // thread.
        const pthread_t target = pthread_self();
        thread_ = std::thread([this, target, most] {
            for (int i = 0; i < most && !done_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Checked again after the sleep, so that a Stop during it sends no further signal.
                if (done_) break;
                pthread_kill(target, SIGUSR1);
                ++sent_;
            }
        });
    }
    ~Signals() { Stop(); }
    // Joins the sender before the old action is put back, since a signal sent later could end the
    // process. The destructor calls this again after a test's own Stop; joinable() then skips the
    // join.
    int Stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        sigaction(SIGUSR1, &before_, nullptr);
        return sent_;
    }

  private:
    struct sigaction before_ {};
    std::atomic<bool> done_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// Signals more frequent than the time-out, each breaking the wait: a read still ends at its
// time-out, counted from its start, and a packet sent meanwhile is still read whole.
TEST_F(UsbSocketTest, SignalsDoNotStretchTheReceiveTimeout) {
    ASSERT_TRUE(SetTimeout(350));
    // 15 signals last about 1.5 s. A read that began its 350 ms anew at each would end near 1850
    // ms, well past the 700 allowed, yet the test would still finish.
    Signals signals(15);
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    const Bytes nothing = Read(&ok);
    const long long took = MsSince(start);
    // Sent after the first read has ended but while signals still come, so the second read runs
    // under them too.
    ServerSends(Packet(3, 1, 0x00));
    bool second = false;
    const Bytes packet = Read(&second);
    EXPECT_GE(signals.Stop(), 3) << "the signals came while the read waited";
    EXPECT_TRUE(ok);
    EXPECT_TRUE(nothing.empty());
    EXPECT_GE(took, 340);
    EXPECT_LT(took, 700) << "the read's time-out is 350 ms";
    EXPECT_TRUE(second);
    EXPECT_EQ(packet, Packet(3, 1, 0x00));
}

// A server that takes no more packets: once its queue is full a write fails after its 2 s,
// however often signals break the wait.
TEST_F(UsbSocketTest, SignalsDoNotStretchTheSendTimeout) {
    const Bytes packet = Packet(3, 1, 0x00);
    // 45 signals last about 4.5 s, longer than the 2 s wait, so a wait restarted by each would
    // overshoot the 2600 ms bound.
    Signals signals(45);
    long long took = 0;
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; ++i) {
        std::uint32_t written = 0;
        // The clock restarts for every write, so took ends as the time of the failing write alone,
        // without the ones that filled the queue.
        const auto start = std::chrono::steady_clock::now();
        failed = !os_.WriteFile(reader_, packet.data(), static_cast<std::uint32_t>(packet.size()),
                                &written);
        took = MsSince(start);
    }
    EXPECT_GE(signals.Stop(), 10) << "the signals came while the write waited";
    ASSERT_TRUE(failed) << "the server's queue never filled";
    EXPECT_GE(took, 1990);
    EXPECT_LT(took, 2600) << "a write waits 2 s for room";
}

TEST_F(UsbSocketTest, APacketLongerThanTheReadFailsIt) {
    // 50 bytes do not fit the 40 that Read offers. The read must fail with no bytes, not hand over
    // a cut packet.
    ServerSends(Bytes(50, 0x33));
    bool ok = true;
    EXPECT_TRUE(Read(&ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(UsbSocketTest, AServerThatHasGoneFailsTheRead) {
    ::close(server_);
    // Keeps TearDown from closing the descriptor a second time.
    server_ = -1;
    bool ok = true;
    Read(&ok);
    EXPECT_FALSE(ok);
    const std::uint8_t byte = 0;
    std::uint32_t written = 5;
    // The failure must come back as a result: a SIGPIPE from writing to a closed peer would by
    // default end the test process.
    EXPECT_FALSE(os_.WriteFile(reader_, &byte, 1, &written));
    EXPECT_EQ(written, 0u);
}

TEST_F(UsbSocketTest, OnlyTheTimeoutControlAndPacketTransfersWork) {
    const std::uint8_t in[4] = {100, 0, 0, 0};
    std::uint32_t returned = 0;
    // Three refusals: another control code, an input of 2 bytes where the time-out takes 4, and a
    // null input with a length of 4.
    EXPECT_FALSE(os_.DeviceIoControl(reader_, 0x222074u, in, 4, nullptr, 0, &returned));
    EXPECT_FALSE(os_.DeviceIoControl(reader_, kIoctlUsbSetTimeout, in, 2, nullptr, 0, &returned));
    EXPECT_FALSE(
        os_.DeviceIoControl(reader_, kIoctlUsbSetTimeout, nullptr, 4, nullptr, 0, &returned));

    LineSettings settings;
    CommTimeouts timeouts;
    std::uint32_t errors = 0;
    // The serial-port calls must fail on this handle, as there is no line behind it to configure
    // or purge.
    EXPECT_FALSE(os_.GetCommState(reader_, &settings));
    EXPECT_FALSE(os_.SetCommState(reader_, LineSettings{9600, 8, kNoParity, kOneStopBit, 0}));
    EXPECT_FALSE(os_.GetCommTimeouts(reader_, &timeouts));
    EXPECT_FALSE(os_.SetCommTimeouts(reader_, timeouts));
    EXPECT_FALSE(os_.SetupComm(reader_, 270, 270));
    EXPECT_FALSE(os_.PurgeComm(reader_, kPurgeRxClear));
    EXPECT_FALSE(os_.ClearCommError(reader_, &errors));
}

TEST_F(UsbSocketTest, ReadersShareTheDevice) {
    // This connection is never accepted; it waits in the listener's backlog, which is enough for
    // the open to succeed.
    const Handle second = OpenUsb(os_, kUsb0);
    EXPECT_NE(second, kInvalidHandle);
    EXPECT_NE(second, reader_);
    EXPECT_TRUE(os_.CloseHandle(second));
}

TEST(UsbOpen, NothingListeningDoesNotOpen) {
    test::TempDir dir;
    const std::string plain = dir.Path() + "/plain";
    test::WriteFileText(plain, "x");
    const std::string tooLong = dir.Path() + "/" + std::string(200, 'u');
    // Three ways to have no server: a path that does not exist, a regular file, and a name of over
    // 200 characters, more than sun_path holds.
    for (const std::string& path : {dir.Path() + "/usb1", plain, tooLong}) {
        test::ScopedEnv usb1("QVREADER_USB1", path.c_str());
        PosixOs os;
        EXPECT_EQ(OpenUsb(os, "\\\\.\\QvUsbReader-1"), kInvalidHandle);
    }
}

}  // namespace
}  // namespace qv
