// A member of the shared settings folder's group against what root's processes read and write
// there. The folder is made as installing makes it (root's, a group of its own, 2775); the
// member is a uid and gid that nobody uses. Each attack plants something at one of the names
// root uses (the file, its lock, the scratch name of the new file) or on the folder's path; then
// root reads and writes a rate as a daemon would (a session of its own, no terminal), and what
// is left is checked: nothing of root's leaks or becomes the member's, nothing hangs, and the
// settings keep their meaning wherever the file itself was sound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "group_member.h"
#include "os/posix/posix_os.h"
#include "test_env.h"

namespace qv {
namespace {

constexpr const char* kSecret = "password=only-root-reads-this";
// Far past the lock's own wait: only a call that hangs reaches it.
constexpr int kBoundMs = 10000;

// Where the member plants: the names in the folder, or the folder's path itself (the library
// then keeps its file in a folder "sub" below the shared one).
enum class Place { File, Lock, Scratch, Path };

struct Attack {
    const char* What;
    Place Where;
    // The member's shell command; {F} is the planted name, {SECRET} a root-only file, {ROOT} a
    // root-only folder, {OWN} a folder of the member's, {PTY} the member's terminal.
    const char* Plant;
    bool Lands;  // the write is taken: the file is replaced by one of root's, 0644
    // The kernel may stop the member (fs.protected_hardlinks); root then plants it, as a member
    // could on a machine that allows it.
    bool RootMayStandIn = false;
};

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (std::size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

// What can be seen of an entry without opening it.
struct Seen {
    bool Exists = false;
    mode_t Mode = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    bool operator==(const Seen&) const = default;
};
void PrintTo(const Seen& s, std::ostream* os) {
    if (!s.Exists) {
        *os << "nothing";
        return;
    }
    *os << "mode 0" << std::oct << s.Mode << std::dec << ", inode " << s.Inode << ", " << s.Size
        << " bytes";
}
Seen Look(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {true, st.st_mode, st.st_ino, st.st_size};
}

// Every entry below a folder that lies outside the settings folder: none may change.
std::map<std::string, Seen> Snapshot(const std::string& dir) {
    std::map<std::string, Seen> seen;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        seen[e.path().string()] = Look(e.path().string());
    }
    return seen;
}

class FolderMember : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!member_.Unavailable().empty()) GTEST_SKIP() << member_.Unavailable();
        ASSERT_FALSE(dir_.Path().empty());
        ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);  // so that the member can get in
        ASSERT_EQ(::mkdir(outside_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(own_.c_str(), 0755), 0);
        ASSERT_EQ(::chown(own_.c_str(), member_.Uid(), member_.Gid()), 0);
        ASSERT_EQ(::mkdir(rootOnly_.c_str(), 0700), 0);
        test::WriteFileText(secret_, std::string("[Speed]\nCOM1=19200\n") + kSecret + "\n");
        ASSERT_EQ(::chmod(secret_.c_str(), 0640), 0);
    }

    void TearDown() override {
        if (master_ >= 0) ::close(master_);
    }

    // The folder as installed, holding the rate root stored for COM2, and the lock beside it.
    void MakeFolder() {
        std::filesystem::remove_all(folder_);
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder_.c_str(), 0, member_.Gid()), 0);
        ASSERT_EQ(::chmod(folder_.c_str(), 02775), 0);
        ASSERT_TRUE(Write(Place::File, "COM2", "57600"));
    }

    std::string Folder(Place where) const {
        return where == Place::Path ? folder_ + "/sub" : folder_;
    }
    std::string FilePath(Place where) const { return Folder(where) + "/tarvo50.ini"; }
    // The name the member plants.
    std::string Target(Place where) const {
        switch (where) {
            case Place::File:
                return FilePath(where);
            case Place::Lock:
                return FilePath(where) + ".lock";
            case Place::Scratch:
                return FilePath(where) + ".new";
            case Place::Path:
                break;
        }
        return Folder(where);
    }
    // The path as the library builds it.
    std::string LibraryPath(Place where) const { return Folder(where) + "\\tarvo50.ini"; }

    bool Write(Place where, const char* key, const char* value) {
        PosixOs os;
        return os.WritePrivateProfileStringA("Speed", key, value, LibraryPath(where).c_str());
    }
    std::uint32_t Read(Place where, const char* key) {
        PosixOs os;
        return os.GetPrivateProfileIntA("Speed", key, 9600, LibraryPath(where).c_str());
    }

    std::string Command(const Attack& a) const {
        std::string command = a.Plant;
        ReplaceAll(&command, "{F}", Target(a.Where));
        ReplaceAll(&command, "{SECRET}", secret_);
        ReplaceAll(&command, "{ROOT}", rootOnly_);
        ReplaceAll(&command, "{OWN}", own_);
        ReplaceAll(&command, "{PTY}", pty_);
        return command;
    }

    // Plants the attack, lets a root daemon read COM1 and store it, and checks what is left.
    void Expect(const Attack& a) {
        SCOPED_TRACE(a.What);
        MakeFolder();
        if (HasFatalFailure()) return;
        const std::string command = Command(a);
        if (member_.Run(command) != 0) {
            ASSERT_TRUE(a.RootMayStandIn) << "the member could not plant: " << command;
            std::printf("%s: the kernel stops the member; planted by root\n", a.What);
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        const Seen planted = Look(Target(a.Where));
        ASSERT_TRUE(planted.Exists);
        const auto outsideBefore = Snapshot(outside_);
        const std::string secretBefore = test::ReadFileText(secret_);

        // What a root process finds through the planted name: never the root-only file's rate.
        EXPECT_EQ(Read(a.Where, "COM1"), 9600u);
        const test::DaemonCall call = test::CallAsDaemon(
            [&] {
                Read(a.Where, "COM1");
                return Write(a.Where, "COM1", "115200");
            },
            kBoundMs);
        ASSERT_TRUE(call.Finished) << "the root process hung, or died";
        EXPECT_FALSE(call.GotTerminal) << "the root process got the member's terminal";
        EXPECT_EQ(call.Result, a.Lands) << "the write was " << (call.Result ? "taken" : "refused");

        if (a.Lands) {
            EXPECT_EQ(Read(a.Where, "COM1"), 115200u);
            struct stat st {};
            ASSERT_EQ(::lstat(FilePath(a.Where).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_nlink, 1u);
        } else {
            EXPECT_EQ(Read(a.Where, "COM1"), 9600u);
            EXPECT_EQ(Look(Target(a.Where)), planted) << "what the member planted was changed";
        }
        // Where the file itself was sound, it keeps every rate it held.
        if (a.Where != Place::File) {
            EXPECT_EQ(Read(Place::File, "COM2"), 57600u);
        }
        EXPECT_EQ(Snapshot(outside_), outsideBefore) << "something outside the folder changed";
        EXPECT_EQ(test::ReadFileText(secret_), secretBefore);
        ExpectNothingOfRootsForTheMember();
    }

    // Every file of root's in the folder is a settings file, readable by all and no more, and
    // holds nothing from the root-only file. (A second name of the root-only file, planted,
    // is the root-only file itself.)
    void ExpectNothingOfRootsForTheMember() const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder_)) {
            struct stat st {};
            ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
            if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) continue;
            EXPECT_EQ(st.st_mode & 07777, 0644u) << e.path();
            EXPECT_EQ(test::ReadFileText(e.path().string()).find(kSecret), std::string::npos)
                << e.path();
        }
    }

    test::GroupMember member_;
    test::TempDir dir_;
    std::string folder_ = dir_.Path() + "/shared";
    // Outside the folder: what an attack would reach through a link.
    std::string outside_ = dir_.Path() + "/outside";
    std::string own_ = outside_ + "/member";
    std::string rootOnly_ = outside_ + "/root-only";
    std::string secret_ = outside_ + "/secret";
    std::string pty_;
    int master_ = -1;  // the terminal's other side, kept open while the test runs
};

TEST_F(FolderMember, CannotGetASetuidFileOfRoots) {
    // A copy of a program of theirs, setuid: root's new file must never take that mode.
    const Attack attacks[] = {
        {"their program in the file's place", Place::File,
         "rm -f {F} && cp /bin/sh {F} && chmod 4755 {F}", true},
        {"their program at the scratch name", Place::Scratch, "cp /bin/sh {F} && chmod 4755 {F}",
         true},
    };
    for (const Attack& a : attacks)
        Expect(a);
}

TEST_F(FolderMember, CannotMakeRootReadOrWriteThroughALink) {
    const Attack attacks[] = {
        {"a link to a root-only file in the file's place", Place::File,
         "rm -f {F} && ln -s {SECRET} {F}", false},
        {"a link to a root-only file as the lock", Place::Lock, "rm -f {F} && ln -s {SECRET} {F}",
         false},
        {"a link to a name in a root-only folder as the lock", Place::Lock,
         "rm -f {F} && ln -s {ROOT}/made {F}", false},
        {"a link to a root-only file at the scratch name", Place::Scratch, "ln -s {SECRET} {F}",
         true},
        {"a link to a name in a root-only folder at the scratch name", Place::Scratch,
         "ln -s {ROOT}/made {F}", true},
    };
    for (const Attack& a : attacks)
        Expect(a);
}

TEST_F(FolderMember, CannotHangAWriterWithAFifo) {
    const Attack attacks[] = {
        {"a FIFO as the lock", Place::Lock, "rm -f {F} && mkfifo {F}", false},
        {"a FIFO in the file's place", Place::File, "rm -f {F} && mkfifo {F}", false},
        {"a FIFO at the scratch name", Place::Scratch, "mkfifo {F}", true},
    };
    for (const Attack& a : attacks)
        Expect(a);
}

TEST_F(FolderMember, CannotGiveARootDaemonTheirTerminal) {
    // A pseudo-terminal of the member's; a root process without a controlling terminal that
    // opened it without O_NOCTTY would take it, and a ^C typed there would kill it.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    char name[64] = "";
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    ASSERT_EQ(::ptsname_r(master_, name, sizeof name), 0);
    pty_ = name;
    ASSERT_EQ(::chown(name, member_.Uid(), member_.Gid()), 0);
    const Attack attacks[] = {
        {"their terminal in the file's place", Place::File, "rm -f {F} && ln -s {PTY} {F}", false},
        {"their terminal as the lock", Place::Lock, "rm -f {F} && ln -s {PTY} {F}", false},
        {"their terminal at the scratch name", Place::Scratch, "ln -s {PTY} {F}", true},
    };
    for (const Attack& a : attacks)
        Expect(a);
}

TEST_F(FolderMember, CannotPassOffASecondNameOfAFile) {
    const Attack attacks[] = {
        {"a second name of their setuid program in the file's place", Place::File,
         "cp /bin/sh {OWN}/prog && chmod 4755 {OWN}/prog && rm -f {F} && ln {OWN}/prog {F}", false},
        {"a second name of a root-only file in the file's place", Place::File,
         "rm -f {F} && ln {SECRET} {F}", false, true},
        {"a second name of a file of theirs as the lock", Place::Lock,
         "touch {OWN}/lock && rm -f {F} && ln {OWN}/lock {F}", false},
        {"a second name of a file of theirs at the scratch name", Place::Scratch,
         "touch {OWN}/new && ln {OWN}/new {F}", true},
    };
    for (const Attack& a : attacks)
        Expect(a);
}

TEST_F(FolderMember, CannotRedirectWritesWithAFolder) {
    const Attack attacks[] = {
        {"a folder in the file's place", Place::File, "rm -f {F} && mkdir {F}", false},
        {"a folder as the lock", Place::Lock, "rm -f {F} && mkdir {F}", false},
        {"a folder at the scratch name", Place::Scratch, "mkdir {F}", false},
        // The settings folder below the shared one: its path is walked, and a link planted on
        // the way is not followed.
        {"a link to a root-only folder on the folder's path", Place::Path, "ln -s {ROOT} {F}",
         false},
        {"a link to a folder of theirs on the folder's path", Place::Path, "ln -s {OWN} {F}",
         false},
        // A real folder of theirs is one more folder they can write, as the shared one is.
        {"a folder of theirs on the folder's path", Place::Path, "mkdir -m 777 {F}", true},
    };
    for (const Attack& a : attacks)
        Expect(a);
}

}  // namespace
}  // namespace qv
