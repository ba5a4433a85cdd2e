// The speed settings on the real serial path: the library on PosixOs against qvreader-sim on
// a pseudo-terminal, in real time. A reader one user's process moved to 115200 must be found by
// another user's; a reader whose rate cannot be stored must be found by the next open.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "group_member.h"
#include "os/posix/posix_os.h"
#include "ports/ports.h"
#include "test_env.h"

extern char** environ;

namespace qv {
namespace {

#ifdef QV_SIM_TOOL

// qvreader-sim on a pseudo-terminal reached through a link at `path`; ended with the object.
class SimReader {
  public:
    explicit SimReader(const std::string& path) : path_(path) {
        std::string tool = QV_SIM_TOOL, mode = "--serial", where = path;
        char* argv[] = {tool.data(), mode.data(), where.data(), nullptr};
        if (::posix_spawn(&pid_, QV_SIM_TOOL, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        struct stat st {};
        for (int i = 0; i < 500 && pid_ > 0 && ::lstat(path.c_str(), &st) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~SimReader() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool Ready() const {
        struct stat st {};
        return pid_ > 0 && ::lstat(path_.c_str(), &st) == 0;
    }

  private:
    std::string path_;
    pid_t pid_ = -1;
};

// One process of one user: its own library on its own Os, with that user's home.
struct Opened {
    ResultCode result;
    std::uint32_t baud;
    long long ms;
};
Opened OpenAs(const std::string& machineDir, const std::string& home) {
    test::ScopedEnv homeEnv("HOME", home.c_str());
    PosixOs os(machineDir);
    Library lib{os};
    const auto start = std::chrono::steady_clock::now();
    const ResultCode r = InitCom(lib, 1, 0);
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    const std::uint32_t baud = lib.rs.CurrentBaud;
    CloseCom(lib);
    std::printf("open as %s: result %d at %u baud after %lld ms\n", home.c_str(), r, baud, ms);
    return {r, baud, ms};
}

class SharedSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        machine_ = dir_.Path() + "/machine";
        ASSERT_EQ(::mkdir(machine_.c_str(), 02775), 0);
        for (const char* user : {"/a", "/b"})
            ASSERT_EQ(::mkdir((dir_.Path() + user).c_str(), 0755), 0);
        ASSERT_TRUE(sim_.Ready()) << "qvreader-sim made no " << com1_;
    }
    std::string Home(const char* user) const { return dir_.Path() + "/" + user; }
    std::string MachineFile() const { return machine_ + "/tarvo50.ini"; }

    test::TempDir dir_;
    std::string machine_;
    std::string com1_ = dir_.Path() + "/com1";
    test::ScopedEnv port_{"QVREADER_COM1", com1_.c_str()};
    test::ScopedEnv windir_{"QVREADER_WINDIR", nullptr};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
    SimReader sim_{com1_};
};

TEST_F(SharedSettings, AReaderOneUserLeftAt115200IsFoundByAnother) {
    const Opened a = OpenAs(machine_, Home("a"));
    ASSERT_EQ(a.result, QV_OK);
    EXPECT_EQ(a.baud, 115200u);
    EXPECT_NE(test::ReadFileText(MachineFile()).find("COM1=115200"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Home("a") + "/.config"));

    // Another user, another home: the same machine-wide file finds the reader at 115200.
    const Opened b = OpenAs(machine_, Home("b"));
    EXPECT_EQ(b.result, QV_OK);
    EXPECT_EQ(b.baud, 115200u);
    EXPECT_FALSE(std::filesystem::exists(Home("b") + "/.config"));
}

TEST_F(SharedSettings, WhereTheMachineDirectoryCannotBeWrittenTheUsersOwnServes) {
    const std::string none = dir_.Path() + "/none";  // never made: no machine-wide directory
    const Opened a = OpenAs(none, Home("a"));
    ASSERT_EQ(a.result, QV_OK);
    EXPECT_NE(test::ReadFileText(Home("a") + "/.config/qvreader/tarvo50.ini").find("COM1=115200"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(SharedSettings, AReaderWhoseRateCannotBeStoredIsFoundByTheNextOpen) {
    // Nothing can be written: no machine-wide directory, and a home below a plain file.
    test::WriteFileText(dir_.Path() + "/file", "");
    const std::string none = dir_.Path() + "/none";
    const std::string home = dir_.Path() + "/file/home";
    const Opened first = OpenAs(none, home);
    ASSERT_EQ(first.result, QV_OK);
    EXPECT_EQ(first.baud, 9600u);
    const Opened next = OpenAs(none, home);
    EXPECT_EQ(next.result, QV_OK);
    EXPECT_EQ(next.baud, 9600u);
}

// The machine-wide folder as installed, for a group of its own, one of whose members plants
// things there before root opens the reader.
class PlantedSettings : public SharedSettings {
  protected:
    void SetUp() override {
        if (!member_.Unavailable().empty()) GTEST_SKIP() << member_.Unavailable();
        SharedSettings::SetUp();
        ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(machine_.c_str(), 0, member_.Gid()), 0);
        ASSERT_EQ(::chmod(machine_.c_str(), 02775), 0);
    }
    test::GroupMember member_;
};

TEST_F(PlantedSettings, RootsOpenLeavesAWorkingReaderAndNothingForTheMember) {
    const std::string secret = dir_.Path() + "/secret";
    test::WriteFileText(secret, "[Speed]\nCOM1=19200\npassword=root-only\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    struct Case {
        const char* What;
        std::string Plant;
        std::uint32_t Baud;  // where the reader is found, the first open and the next
        bool Stored;         // root's own settings file replaced what was planted
    };
    const std::string file = MachineFile();
    const Case cases[] = {
        // Refused: the rate cannot be stored, so the reader is left where the next open finds it.
        {"a link to a root-only file", "ln -s " + secret + " " + file, 9600, false},
        {"a setuid program of theirs", "cp /bin/sh " + file + " && chmod 4755 " + file, 115200,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(file);
        ASSERT_EQ(member_.Run(c.Plant), 0) << c.Plant;
        for (int open = 0; open < 2; ++open) {
            const Opened o = OpenAs(machine_, Home("a"));
            EXPECT_EQ(o.result, QV_OK);
            EXPECT_EQ(o.baud, c.Baud);
        }
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        if (c.Stored) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_NE(test::ReadFileText(file).find("COM1=115200"), std::string::npos);
        } else {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        EXPECT_EQ(test::ReadFileText(secret), "[Speed]\nCOM1=19200\npassword=root-only\n");
    }
}

#else
TEST(SharedSettings, NeedsTheEmulatorProcess) {
    FAIL() << "qvreader-sim was not built: build the tools/qvreader-sim target";
}
#endif

}  // namespace
}  // namespace qv
