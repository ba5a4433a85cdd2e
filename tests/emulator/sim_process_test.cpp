// A few short real-time runs of qvreader-sim: over a pseudo-terminal and a packet socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "harness.h"
#include "usb_packets.h"

extern char** environ;

namespace qv::emu::test {
namespace {

#ifdef QV_SIM_TOOL

const Bytes kResetFrame = {0xF0, 0x00, 0x04, 0xB0, 0xE1, 0x00, 0x00, 0x85, 0x02};
const Bytes kOkFrame = {0x0F, 0x00, 0x02, 0x90, 0x00, 0xA1, 0x00};

class SimProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qvemu-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ends cleanly";
            struct stat st {};
            EXPECT_NE(lstat(path_.c_str(), &st), 0) << "its link or socket is gone";
        }
        rmdir(dir_.c_str());
    }
    // Starts the tool with the given mode option and waits for its path.
    void Start(const char* mode, const char* name) {
        path_ = dir_ + "/" + name;
        std::vector<std::string> args = {QV_SIM_TOOL, mode, path_};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, QV_SIM_TOOL, nullptr, nullptr, argv.data(), environ), 0);
        struct stat st {};
        for (int i = 0; i < 200 && lstat(path_.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(lstat(path_.c_str(), &st), 0) << "qvreader-sim made no " << path_;
    }
    // Reads until n bytes came or a second passed.
    static Bytes ReadFor(int fd, std::size_t n) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buf[300];
            const ssize_t r = read(fd, buf, sizeof buf);
            if (r > 0) got.insert(got.end(), buf, buf + r);
        }
        return got;
    }
    // Runs a second qvreader-sim on the same path to its end; its exit status and what it said.
    std::pair<int, std::string> RunAgain(const char* mode) {
        int out[2];
        if (pipe(out) != 0) return {-1, ""};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {QV_SIM_TOOL, mode, path_};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, QV_SIM_TOOL, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string said;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (spawned == 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, static_cast<std::size_t>(n));
        }
        close(out[0]);
        if (spawned != 0) return {-1, ""};
        // Its standard error closes as it exits: give the exit a moment to be seen.
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 200 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended == 0) {
            kill(pid, SIGKILL);  // it took the path over: the test fails, nothing is left
            waitpid(pid, &status, 0);
            return {-1, said};
        }
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
    }
    std::string dir_, path_;
    pid_t pid_ = -1;
};

// What stands at the path when the emulator ends is removed only when it is what the emulator
// made: a link or socket put in its place meanwhile stays.
TEST_F(SimProcess, OnItsEndOnlyWhatItMadeIsRemoved) {
    for (const char* mode : {"--serial", "--usb"}) {
        SCOPED_TRACE(mode);
        Start(mode, mode[2] == 's' ? "com1" : "usb0");
        ASSERT_EQ(unlink(path_.c_str()), 0);
        ASSERT_EQ(symlink("/dev/null", path_.c_str()), 0);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        char target[64] = {};
        EXPECT_GT(readlink(path_.c_str(), target, sizeof target - 1), 0) << "the other link stays";
        EXPECT_STREQ(target, "/dev/null");
        unlink(path_.c_str());
    }
}

// A second emulator on a path that a running one holds is refused and leaves it alone: the
// first keeps its link or socket, and removes it, with its lock, when it ends.
TEST_F(SimProcess, ASecondEmulatorOnAHeldPathIsRefusedAndTakesNothing) {
    for (const char* mode : {"--serial", "--usb"}) {
        SCOPED_TRACE(mode);
        Start(mode, mode[2] == 's' ? "com1" : "usb0");
        struct stat before {};
        ASSERT_EQ(lstat(path_.c_str(), &before), 0);
        const auto [status, said] = RunAgain(mode);
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find("is held by a running emulator (pid " + std::to_string(pid_) + ")"),
                  std::string::npos)
            << said;
        struct stat after {};
        ASSERT_EQ(lstat(path_.c_str(), &after), 0) << "the first one's path is still there";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(lstat((path_ + ".lock").c_str(), &after), 0);
        TearDown();
        pid_ = -1;
        EXPECT_NE(lstat((path_ + ".lock").c_str(), &after), 0) << "the lock goes with it";
        SetUp();
    }
}

// A path in a folder that is not there: the folder is named as what to make, and nothing is
// made in its place.
TEST_F(SimProcess, APathInAMissingFolderNamesTheFolder) {
    for (const char* mode : {"--serial", "--usb"}) {
        SCOPED_TRACE(mode);
        path_ = dir_ + "/missing/sim";
        const auto [status, said] = RunAgain(mode);
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find("the folder " + dir_ + "/missing does not exist: make it first"),
                  std::string::npos)
            << said;
        struct stat st {};
        EXPECT_NE(lstat((dir_ + "/missing").c_str(), &st), 0);
    }
}

TEST_F(SimProcess, AnswersALinkResetOverAPseudoTerminalAndAHandTakesTheCardOut) {
    Start("--serial", "com1");
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(write(fd, kResetFrame.data(), kResetFrame.size()), 9);
    EXPECT_EQ(ReadFor(fd, 7), kOkFrame);

    const Bytes status = EncodeFrame(0xF0, 0x00, {0xB0, 0x00, 0x00, 0x00, 0x02});
    ASSERT_EQ(write(fd, status.data(), status.size()), 10);
    EXPECT_EQ(DecodeFrame(ReadFor(fd, 9))->data, (Bytes{0x03, 0x00, 0x90, 0x00}));
    kill(pid_, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(write(fd, status.data(), status.size()), 10);
    EXPECT_EQ(DecodeFrame(ReadFor(fd, 9))->data, (Bytes{0x02, 0x02, 0x90, 0x00}));
    close(fd);
}

TEST_F(SimProcess, AnswersOverAPacketSocketInPacketsOfThirtyEight) {
    Start("--usb", "usb0");
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const Bytes packet = Cat(Cat({0x09}, kResetFrame), {0x00});
    ASSERT_EQ(send(fd, packet.data(), packet.size(), 0), 11);
    EXPECT_EQ(ReadFor(fd, 9), Cat(Cat({0x07}, kOkFrame), {0x00}));

    // The T=0 card's 64-byte challenge: a 71-byte frame, in a full packet and a last one.
    const auto ask = [&](const Bytes& frame) {
        for (const Bytes& p : CutIntoPackets(frame))
            ASSERT_EQ(send(fd, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
    };
    ask(EncodeFrame(0xF0, 0x00, {0xB0, 0x02, 0x01, 0x01, 0x21}));
    ReadFor(fd, 1);
    ask(EncodeFrame(0x10, 0x00, {0x00, app::kInsGetChallenge, 0x00, 0x00, 0x40}));
    const Bytes first = ReadFor(fd, 40);
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(first[0], 38);
    EXPECT_EQ(first.back(), 0xFF);
    const Bytes last = ReadFor(fd, 35);
    ASSERT_EQ(last.size(), 35u);
    EXPECT_EQ(last[0], 33);
    EXPECT_EQ(last.back(), 0x00);
    close(fd);
}

#endif

}  // namespace
}  // namespace qv::emu::test
