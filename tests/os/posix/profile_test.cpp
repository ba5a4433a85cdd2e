// The profile calls on files in a temp directory.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "os/posix/posix_os.h"
#include "os/posix/profile_file.h"
#include "test_env.h"

namespace qv {
namespace {

// Each test gets a temp directory and an Os of its own; children that a test forks make their own
// Os. The file has two spellings: LibraryPath goes to the calls under test, FilePath to checks
// made directly on the disk.
class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    // The path as the library builds it, with a backslash before the file name.
    std::string LibraryPath() const { return dir_.Path() + "\\tarvo50.ini"; }
    std::string FilePath() const { return dir_.Path() + "/tarvo50.ini"; }

    // The entries are counted as well as named, because the names alone would also accept a
    // directory from which the file or the lock is gone.
    void ExpectOnlyTheFileAndItsLock() const {
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "tarvo50.ini" || name == "tarvo50.ini.lock") << name;
            ++entries;
        }
        EXPECT_EQ(entries, 2u);
    }

    test::TempDir dir_;
    PosixOs os_;
};

// Each row asks with the default 9600, so 9600 means that no usable entry was found, while 0 means
// that one was found without a number in it. "abc" gives 0, yet an empty value gives the default.
// The sign row wraps: -5 is 4294967291 as 32 unsigned bits, or 0xFFFFFFFB.
TEST_F(ProfileTest, ReadingFollowsTheProfileRules) {
    struct Case {
        const char* What;
        const char* File;  // nullptr: no file
        const char* Section;
        const char* Key;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {"no file", nullptr, "Speed", "COM1", 9600},
        {"a stored rate", "[Speed]\nCOM1=19200\n", "Speed", "COM1", 19200},
        {"a rate that is no reader rate", "[Speed]\nCOM1=2400\n", "Speed", "COM1", 2400},
        {"zero", "[Speed]\nCOM1=0\n", "Speed", "COM1", 0},
        {"not a number", "[Speed]\nCOM1=abc\n", "Speed", "COM1", 0},
        {"a trailing blank", "[Speed]\nCOM1=115200 \n", "Speed", "COM1", 115200},
        {"blanks around key and value", "[Speed]\n  COM1 =\t 57600\n", "Speed", "COM1", 57600},
        {"digits then text", "[Speed]\nCOM1=38400baud\n", "Speed", "COM1", 38400},
        {"a sign", "[Speed]\nCOM1=-5\n", "Speed", "COM1", 0xFFFFFFFBu},
        {"key in another case", "[Speed]\ncom1=19200\n", "Speed", "COM1", 19200},
        {"section in another case", "[SPEED]\nCOM1=19200\n", "speed", "COM1", 19200},
        {"no such key", "[Speed]\nCOM2=19200\n", "Speed", "COM1", 9600},
        {"no such section", "[Other]\nCOM1=19200\n", "Speed", "COM1", 9600},
        {"a key before any section", "COM1=19200\n[Speed]\n", "Speed", "COM1", 9600},
        {"a commented-out key", "[Speed]\n;COM1=19200\n", "Speed", "COM1", 9600},
        {"an empty value", "[Speed]\nCOM1=\n", "Speed", "COM1", 9600},
        {"CRLF lines", "[Speed]\r\nCOM1=57600\r\n", "Speed", "COM1", 57600},
        {"no final line break", "[Speed]\nCOM1=4800", "Speed", "COM1", 4800},
        {"the first of two keys", "[Speed]\nCOM1=4800\nCOM1=9600\n", "Speed", "COM1", 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Clears away the file of the row before; with nothing there, remove() returns false and
        // does not throw.
        std::filesystem::remove(FilePath());
        if (c.File != nullptr) test::WriteFileText(FilePath(), c.File);
        EXPECT_EQ(os_.GetPrivateProfileIntA(c.Section, c.Key, 9600, LibraryPath().c_str()),
                  c.Expected);
    }
}

TEST_F(ProfileTest, WhatCannotBeReadGivesTheDefault) {
    // A directory where the file should be.
    std::filesystem::create_directory(FilePath());
    EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", "COM1", 9600, LibraryPath().c_str()), 9600u);
    // remove() takes a directory only when it is empty, so this would throw if the read had left
    // something inside.
    std::filesystem::remove(FilePath());

    // Bigger than any settings file: not read at all.
    std::string huge = "[Speed]\nCOM1=19200\n";
    // The filler alone is as long as the limit, so the 19 bytes of sound text before it put the
    // file 19 bytes over. Getting 9600 and not 19200 shows that not even the start is used.
    huge.append(posix::kMaxProfileBytes, ';');
    test::WriteFileText(FilePath(), huge);
    EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", "COM1", 9600, LibraryPath().c_str()), 9600u);
    // A write has to carry the old text over, so a file that cannot be read whole is refused; the
    // size below shows it was not cut or replaced.
    EXPECT_FALSE(os_.WritePrivateProfileStringA("Speed", "COM2", "115200", LibraryPath().c_str()));
    EXPECT_EQ(std::filesystem::file_size(FilePath()), huge.size());

    // A null path or section is answered with the default, like a missing entry.
    EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", "COM1", 9600, nullptr), 9600u);
    EXPECT_EQ(os_.GetPrivateProfileIntA(nullptr, "COM1", 9600, LibraryPath().c_str()), 9600u);
}

TEST_F(ProfileTest, LongLinesAndLongValuesAreReadSafely) {
    // The long text forms a section header and then a line without form, both ahead of [Speed], so
    // a read has to get past 600000 characters to find COM1.
    const std::string junk(300000, 'x');
    const std::string digits(200000, '7');
    test::WriteFileText(FilePath(),
                        "[" + junk + "]\n" + junk + "\n[Speed]\nCOM1=19200\nCOM2=" + digits + "\n");
    EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", "COM1", 9600, LibraryPath().c_str()), 19200u);
    // Far too many digits: the number wraps, nothing overflows.
    os_.GetPrivateProfileIntA("Speed", "COM2", 9600, LibraryPath().c_str());
    // The write has to copy the long lines and still change the short entry between them.
    EXPECT_TRUE(os_.WritePrivateProfileStringA("Speed", "COM1", "115200", LibraryPath().c_str()));
    EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", "COM1", 9600, LibraryPath().c_str()), 115200u);
}

TEST_F(ProfileTest, AWriteKeepsEveryOtherLineByteForByte) {
    // Holds what a rewrite from parsed entries would lose: comments, CRLF breaks, blank lines, odd
    // spacing, a line without form, and a last line with no break.
    const std::string before =
        "; reader settings\r\n"
        "[Display]\r\n"
        "Contrast = 7\r\n"
        "\r\n"
        "[speed]\r\n"
        "COM1=9600\r\n"
        "  com2 = 19200  \r\n"
        "odd line without form\r\n"
        "\r\n"
        "[Tail]\r\n"
        "x=1";
    test::WriteFileText(FilePath(), before);
    // Matches "  com2 = 19200  " despite the case. Only the value changes: the indent, the key's
    // spelling and the blanks round the equals sign stay, while the blanks after the old value go.
    ASSERT_TRUE(os_.WritePrivateProfileStringA("Speed", "COM2", "115200", LibraryPath().c_str()));
    // COM3 is new, so it goes below the last line of [speed] that is not blank, ahead of the empty
    // line before [Tail], and takes the CRLF ending of its neighbours.
    ASSERT_TRUE(os_.WritePrivateProfileStringA("Speed", "COM3", "57600", LibraryPath().c_str()));
    EXPECT_EQ(test::ReadFileText(FilePath()),
              "; reader settings\r\n"
              "[Display]\r\n"
              "Contrast = 7\r\n"
              "\r\n"
              "[speed]\r\n"
              "COM1=9600\r\n"
              "  com2 = 115200\r\n"
              "odd line without form\r\n"
              "COM3=57600\r\n"
              "\r\n"
              "[Tail]\r\n"
              "x=1");
    // Only the file and its lock are left beside it: no half-written copies.
    ExpectOnlyTheFileAndItsLock();
}

TEST_F(ProfileTest, AWriteAfterABareCarriageReturnIsReadBack) {
    // The header lacks its closing bracket and ends in a lone \r, which counts as a line break.
    // The new entry goes right below it and ends in \r as well, not in the \r\n of the first line.
    // Were reading and writing to split lines differently, the value would be stored but not
    // found.
    test::WriteFileText(FilePath(), "x\r\n[Speed\r");
    ASSERT_TRUE(os_.WritePrivateProfileStringA("Speed", "COM1", "115200", LibraryPath().c_str()));
    EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", "COM1", 9600, LibraryPath().c_str()), 115200u);
    EXPECT_EQ(test::ReadFileText(FilePath()), "x\r\n[Speed\rCOM1=115200\r");
}

TEST_F(ProfileTest, AWriteMakesTheDirectoryAndTheFile) {
    // None of the three levels a, b and qvreader exists yet, so the write has to make each in
    // turn. The file, having no older lines to follow, gets plain \n breaks.
    const std::string nested = dir_.Path() + "/a/b/qvreader";
    ASSERT_TRUE(os_.WritePrivateProfileStringA("Speed", "COM2", "115200",
                                               (nested + "\\tarvo50.ini").c_str()));
    EXPECT_EQ(test::ReadFileText(nested + "/tarvo50.ini"), "[Speed]\nCOM2=115200\n");
    EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", "COM2", 9600, (nested + "\\tarvo50.ini").c_str()),
              115200u);
}

TEST_F(ProfileTest, AnEntryTheFormatCannotCarryIsRefusedAndTheFileStays) {
    test::WriteFileText(FilePath(), "[Speed]\nCOM1=9600\n");
    // Written as it is, this value would end its line after "1" and open a section [X] on the
    // next.
    EXPECT_FALSE(os_.WritePrivateProfileStringA("Speed", "COM1", "1\n[X]", LibraryPath().c_str()));
    // On Windows a null value deletes the key and a null key the whole section; here both are
    // refused, and the text compared below must still hold COM1.
    EXPECT_FALSE(os_.WritePrivateProfileStringA("Speed", "COM1", nullptr, LibraryPath().c_str()));
    EXPECT_FALSE(os_.WritePrivateProfileStringA("Speed", nullptr, "1", LibraryPath().c_str()));
    EXPECT_FALSE(os_.WritePrivateProfileStringA("Speed", "COM1", "1", nullptr));
    EXPECT_EQ(test::ReadFileText(FilePath()), "[Speed]\nCOM1=9600\n");
    // A path whose directory cannot be made.
    EXPECT_FALSE(os_.WritePrivateProfileStringA("Speed", "COM1", "1",
                                                (FilePath() + "\\sub\\tarvo50.ini").c_str()));
}

// The key that writer c stores as its k-th: "P<c>K<k>". Appended piece by piece: GCC 12 at -O3
// takes "literal" + std::string for an overlapping copy (-Wrestrict).
std::string Writer_Key(int c, int k) {
    std::string key = "P";
    key += std::to_string(c);
    key += 'K';
    key += std::to_string(k);
    return key;
}

// Two children store 25 keys each in the same file. Each write reads the old text and replaces it,
// so without a lock around both steps one child would put back a text that lacks the other's
// latest key.
TEST_F(ProfileTest, TwoProcessesWritingAtOnceBothLand) {
    constexpr int kKeys = 25;
    // A starting gate: nothing is ever written to it, and a read returns 0 only once every copy of
    // the write end is closed, the parent's and both children's.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] != 0) continue;
        char start = 0;
        ::close(go[1]);
        // The child has to close its own copy of the write end first, or this read would wait for
        // itself. Any result but 0 means the gate failed.
        if (::read(go[0], &start, 1) != 0) ::_exit(3);  // both begin when the pipe closes
        PosixOs os;
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = Writer_Key(c, k);
            // The value names its writer and key: writer 1 stores 1007 under its key 7, so an
            // entry that ended up under the wrong key shows.
            const std::string value = std::to_string(c * 1000 + k);
            if (!os.WritePrivateProfileStringA("Speed", key.c_str(), value.c_str(),
                                               LibraryPath().c_str())) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Exit 1 is a refused write and 3 a failed gate.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = Writer_Key(c, k);
            // The default -1 comes back as 0xFFFFFFFF, far above 1024, the highest value stored,
            // so a lost key cannot pass for a stored one.
            EXPECT_EQ(os_.GetPrivateProfileIntA("Speed", key.c_str(), -1, LibraryPath().c_str()),
                      static_cast<std::uint32_t>(c * 1000 + k))
                << key;
        }
    }
}

// Forks a writer that raises COM1 without end, kills it after a random delay, then compares the
// whole file with what file() gives for the number now in it. A text cut short or mixed from two
// writes fails that comparison. Each writer goes on from the stored number, so it may stay or grow
// from one kill to the next, but not fall.
TEST_F(ProfileTest, AWriterKilledAnywhereLeavesTheOldFileOrTheNew) {
    // The file as every writer leaves it, with the one value that the writer keeps raising.
    const auto file = [](std::uint32_t n) {
        return "; keep me\r\n[Other]\r\nName=front desk\r\n\r\n[Speed]\r\nCOM1=" +
               std::to_string(n) + "\r\nCOM2=19200\r\n; end\r\n";
    };
    test::WriteFileText(FilePath(), file(0));
    // Kills fall anywhere within about three writes, however long this disk takes for one.
    auto start = std::chrono::steady_clock::now();
    // The last value is 0, so the five timed writes leave the file as file(0) again, which is
    // where the counting starts.
    for (const char* value : {"1", "2", "3", "4", "0"})
        ASSERT_TRUE(os_.WritePrivateProfileStringA("Speed", "COM1", value, LibraryPath().c_str()));
    const auto writeUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count() /
                         5;
    std::mt19937 random(17);
    // Scales with the measured time: at 400 us a write the delays run from 0 to 1400 us. The extra
    // 200 keep the range open when the measured time rounds down to 0.
    std::uniform_int_distribution<long long> delayUs(0, 3 * writeUs + 200);
    start = std::chrono::steady_clock::now();
    std::uint32_t last = 0;
    int kills = 0, midWrite = 0;
    // Bounded in count and in time: a few seconds at most, however slow the disk.
    while (kills < 200 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            PosixOs os;
            // Goes on from what the last writer landed; counting from 1 again would make the
            // number fall and trip the check against last.
            std::uint32_t n = os.GetPrivateProfileIntA("Speed", "COM1", 0, LibraryPath().c_str());
            // Tells the parent that the set-up is over, so that its delay runs against the writes
            // and not against the fork.
            if (::write(ready[1], "x", 1) != 1) ::_exit(3);
            for (;;) {
                const std::string value = std::to_string(++n);
                if (!os.WritePrivateProfileStringA("Speed", "COM1", value.c_str(),
                                                   LibraryPath().c_str())) {
                    ::_exit(1);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its write end by now, so a child that died early gives 0 here and
        // the test fails instead of hanging.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // kill() also succeeds on a child that has exited but has not been waited for; only this
        // status shows that the writer was still at work when the signal came.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        ++kills;
        // The new file is still under its scratch name, so the writer died before putting it in
        // place. This is counted for the printout only, since no run can be sure of hitting that
        // moment.
        if (std::filesystem::exists(FilePath() + ".new")) ++midWrite;

        const std::string text = test::ReadFileText(FilePath());
        const std::uint32_t n =
            os_.GetPrivateProfileIntA("Speed", "COM1", 0, LibraryPath().c_str());
        // The number itself comes from the file, so this checks everything around it. From a
        // damaged file the read gives 0 or a wrong number, and the text built from that does not
        // match.
        ASSERT_EQ(text, file(n)) << "after kill " << kills;
        ASSERT_GE(n, last) << "after kill " << kills;
        last = n;
    }
    std::printf(
        "%d writers killed, %d of them with a new file half-made; %u writes landed "
        "(%lld us a write)\n",
        kills, midWrite, last, static_cast<long long>(writeUs));
    // Keeps a run from passing without having shown anything: a disk too slow for more than 20
    // kills, or writers that all died before their first write landed.
    EXPECT_GT(kills, 20);
    EXPECT_GT(last, 0u);
    // The next write finds the lock free and leaves nothing of the killed writers behind.
    ASSERT_TRUE(os_.WritePrivateProfileStringA("Speed", "COM2", "115200", LibraryPath().c_str()));
    // A scratch file left by the last kill has to be gone as well, since it would be a third
    // entry.
    ExpectOnlyTheFileAndItsLock();
}

TEST_F(ProfileTest, AnotherUsersFilesInTheSharedDirectoryServeAsTheirOwn) {
    // Two users of the group the machine-wide directory belongs to: root writes first, then
    // a child that drops to nobody, whatever umask either has.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    const std::string shared = dir_.Path() + "/shared";
    const std::string path = shared + "\\tarvo50.ini";
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0775), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, 65534), 0);
    // The umask cuts the mode given to mkdir, so the exact one is set here. On a directory the
    // setgid bit makes new files take its group, 65534, whoever creates them.
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    // This umask would strip a new file of all access for group and others, so the child can read
    // root's file only if the write sets the mode itself.
    const mode_t umaskWas = ::umask(077);
    const bool first = os_.WritePrivateProfileStringA("Speed", "COM1", "115200", path.c_str());
    ::umask(umaskWas);
    // Checked only after the umask is back: a failed ASSERT returns at once and would leave 077 to
    // the tests that follow.
    ASSERT_TRUE(first);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The user id goes last, because a process that has given up root may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        ::umask(077);
        PosixOs os;
        if (os.GetPrivateProfileIntA("Speed", "COM1", 0, path.c_str()) != 115200) ::_exit(3);
        ::_exit(os.WritePrivateProfileStringA("Speed", "COM2", "57600", path.c_str()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The printed status tells the step: exit 2 is the drop to nobody, 3 the read of root's rate,
    // 1 the write.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Root's COM1 has to survive the second user's write, which replaces the text as a whole.
    EXPECT_EQ(test::ReadFileText(shared + "/tarvo50.ini"), "[Speed]\nCOM1=115200\nCOM2=57600\n");
}

TEST(SettingsDirectory, TheWindowsDirectoryComesFromTheFirstSettingThatIsSet) {
    test::TempDir dir;
    const std::string machine = dir.Path() + "/machine";  // made for the cases that want it
    const std::string plainFile = dir.Path() + "/file";
    test::WriteFileText(plainFile, "");
    // A nullptr is a variable that is not set, "" one that is set but empty; the rows show that
    // both fall through to the next source. Further down, each group of rows takes one more source
    // away.
    struct Case {
        const char* What;
        const char* WinDir;
        std::string Machine;  // the machine-wide directory the Os is given
        const char* ConfigHome;
        const char* Home;
        std::string Expected;  // "": none
    };
    const Case cases[] = {
        {"the override first", "/srv/qv", machine, "/cfg", "/home/u", "/srv/qv"},
        {"then the machine's", nullptr, machine, "/cfg", "/home/u", machine},
        {"an empty override counts as none", "", machine, "/cfg", "/home/u", machine},
        {"no machine directory", nullptr, dir.Path() + "/none", "/cfg", "/home/u", "/cfg/qvreader"},
        {"a plain file for the machine directory", nullptr, plainFile, "/cfg", "/home/u",
         "/cfg/qvreader"},
        {"an empty config home", nullptr, "", "", "/home/u", "/home/u/.config/qvreader"},
        {"a relative config home", nullptr, "", "relative", "/home/u", "/home/u/.config/qvreader"},
        {"only a home", nullptr, "", nullptr, "/home/u", "/home/u/.config/qvreader"},
        {"nothing", nullptr, "", nullptr, nullptr, ""},
    };
    // Made before the loop, because the rows hold only its path and the directory is looked for on
    // each call.
    ASSERT_EQ(::mkdir(machine.c_str(), 02775), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        test::ScopedEnv windir("QVREADER_WINDIR", c.WinDir);
        test::ScopedEnv config("XDG_CONFIG_HOME", c.ConfigHome);
        test::ScopedEnv home("HOME", c.Home);
        PosixOs os(c.Machine);
        // Filled beforehand, so that a call which reports a length but writes nothing fails the
        // comparison below.
        char buffer[256] = "untouched";
        const std::uint32_t n = os.GetWindowsDirectoryA(buffer, sizeof buffer);
        if (c.Expected.empty()) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        // When the text fits, the result is its length without the NUL: 7 for "/srv/qv".
        EXPECT_EQ(n, c.Expected.size());
        EXPECT_EQ(std::string(buffer), c.Expected);
    }
    // The machine-wide directory is only looked at, never made or written.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/none"));
    EXPECT_TRUE(std::filesystem::is_empty(machine));
}

TEST(SettingsDirectory, TheMachineDirectoryAUserCannotWriteIsPassedOver) {
    // A directory of root's, group root, 0755: only root writes it. Root is not stopped by
    // permissions, so the user who cannot write it is played by a child that drops to nobody.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    test::TempDir dir;
    const std::string machine = dir.Path() + "/machine";
    ASSERT_EQ(::mkdir(machine.c_str(), 0755), 0);
    // Opens the way for the child, so that it is stopped by the permissions of "machine" and not
    // already by those of the directory above.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to go while the process is still root. Other groups of root's may stay,
        // since 0755 gives no group the right to write.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::setenv("HOME", "/home/nobody", 1);
        ::unsetenv("QVREADER_WINDIR");
        ::unsetenv("XDG_CONFIG_HOME");
        PosixOs os(machine);
        char buffer[256] = "";
        // The result is not needed: on failure the buffer stays empty or holds another path, and
        // the comparison turns either into exit 1.
        os.GetWindowsDirectoryA(buffer, sizeof buffer);
        ::_exit(std::string(buffer) == "/home/nobody/.config/qvreader" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The path has 13 characters, so it needs 14 bytes. Callers tell the two answers apart by their
// own size: 14 for a buffer of 8 is the size needed, while 13 for a buffer of 14 is the length
// written.
TEST(SettingsDirectory, ASmallBufferGetsTheSizeNeededAndNothingElse) {
    test::ScopedEnv windir("QVREADER_WINDIR", "/srv/qvreader");
    PosixOs os;
    char buffer[8] = "keep";
    EXPECT_EQ(os.GetWindowsDirectoryA(buffer, sizeof buffer), 14u);  // with the NUL
    EXPECT_STREQ(buffer, "keep");
    // Size 0 with no buffer is the way to ask for the size first, and must not write through the
    // null pointer.
    EXPECT_EQ(os.GetWindowsDirectoryA(nullptr, 0), 14u);
    // Just large enough: one byte less and the call would report 14 and write nothing.
    char exact[14];
    EXPECT_EQ(os.GetWindowsDirectoryA(exact, sizeof exact), 13u);
    EXPECT_STREQ(exact, "/srv/qvreader");
}

}  // namespace
}  // namespace qv
