// `qvcard shell` at a terminal: a pseudo-terminal stands for the person's, with keys as the
// terminal sends them. Every wait is bounded.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

class ShellAtATerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/qvcard-pty-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            // With no settings folder given, the emulator's goes into a folder of the run's
            // own under TMPDIR.
            if (ownFolder_) {
                setenv("TMPDIR", dir_.c_str(), 1);
                unsetenv("QVREADER_WINDIR");
            } else {
                setenv("QVREADER_WINDIR", dir_.c_str(), 1);
            }
            for (const char* v : {"QVREADER_COM1", "QVREADER_COM2", "QVREADER_COM3",
                                  "QVREADER_COM4", "QVREADER_USB0"})
                setenv(v, (dir_ + "/none").c_str(), 1);
            execl(QVCARD_TOOL, QVCARD_TOOL, "--sim", "shell", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Typing writes what the terminal takes and reads between writes.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Types the keys, reading what the terminal shows meanwhile: a long line's redraws could
    // otherwise fill the terminal's output while its input waits for room.
    void Type(const std::string& keys) {
        std::size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done < keys.size() && std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (p.revents & POLLIN) Drain();
            if (p.revents & POLLOUT) {
                const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
                if (n > 0) done += static_cast<std::size_t>(n);
            }
        }
        ASSERT_EQ(done, keys.size());
    }
    void Drain() {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) shown_.append(buf, static_cast<std::size_t>(n));
    }
    // Reads what the terminal shows until text has appeared `times` times since the start, or
    // ten seconds passed.
    bool WaitFor(const std::string& text, int times = 1) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Count(text) < times && std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[512];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            shown_.append(buf, static_cast<std::size_t>(n));
        }
        return Count(text) >= times;
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (std::size_t at = shown_.find(text); at != std::string::npos;
             at = shown_.find(text, at + 1))
            ++n;
        return n;
    }
    // The exit status once the shell has ended (within ten seconds), or -1.
    int Ended() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            WaitFor("\x01never\x01");  // drains what the terminal shows meanwhile
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

    bool ownFolder_ = false;
    std::string dir_, shown_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// A fresh prompt as the editor draws it, at the start of a line with nothing typed yet; the
// editor redraws the prompt at every key, but only a fresh one follows a line's end.
constexpr const char* kPrompt = "\n\rqvcard slot 1> \x1b[K";
constexpr const char* kSelect = "00A4040007F0515653494D01";
constexpr const char* kSelectSent = "> 00 A4 04 00 07 F0 51 56 53 49 4D 01";

TEST_F(ShellAtATerminal, UpArrowRecallsTheLastLineAndEnterSendsItAgain) {
    ASSERT_TRUE(WaitFor(kPrompt)) << shown_;
    Type(std::string(kSelect) + "\r");
    ASSERT_TRUE(WaitFor("SW 90 00")) << shown_;
    ASSERT_TRUE(WaitFor(kPrompt, 2)) << shown_;
    Type("\x1b[A\r");
    ASSERT_TRUE(WaitFor(kSelectSent, 2)) << shown_;
    ASSERT_TRUE(WaitFor("SW 90 00", 2)) << shown_;
    ASSERT_TRUE(WaitFor(kPrompt, 3)) << shown_;
    Type("\x04");  // Ctrl-D on an empty line ends the shell
    EXPECT_EQ(Ended(), 0) << shown_;
}

TEST_F(ShellAtATerminal, EditingKeysMendTheLineBeforeItIsSent) {
    ASSERT_TRUE(WaitFor(kPrompt)) << shown_;
    // A wrong last digit, mended with Backspace; a wrong first digit, mended with Home,
    // Delete and typing; then a line dropped with Ctrl-C.
    Type("90A4040007F0515653494D0X\x7f" "1");
    Type("\x1b[H\x1b[3~0\r");
    ASSERT_TRUE(WaitFor("SW 90 00")) << shown_;
    EXPECT_EQ(Count(kSelectSent), 1) << shown_;
    // Keys go to the editor once the prompt shows: before, the terminal is the command's.
    ASSERT_TRUE(WaitFor(kPrompt, 2)) << shown_;
    Type("00B0\x03");
    ASSERT_TRUE(WaitFor("^C")) << shown_;
    // Down past the newest line gives back an empty one: nothing is sent.
    Type("\x1b[A\x1b[B\r");
    ASSERT_TRUE(WaitFor(kPrompt, 4)) << shown_;
    EXPECT_EQ(Count(kSelectSent), 1) << shown_;
    Type("exit\r");
    EXPECT_EQ(Ended(), 0) << shown_;
}

// The longest APDU, 522 digits, is far wider than the terminal: the line scrolls within its
// row, and what is sent is what was typed.
TEST_F(ShellAtATerminal, ALineWiderThanTheTerminalIsSentWhole) {
    ASSERT_TRUE(WaitFor(kPrompt)) << shown_;
    std::string apdu = "00EE0000FF";
    for (int i = 0; i < 255; ++i)
        apdu += "AB";
    apdu += "FF";
    Type(apdu + "\r");
    ASSERT_TRUE(WaitFor("SW 61 FF")) << shown_;
    std::string sent = "> 00 EE 00 00 FF";
    for (int i = 0; i < 255; ++i)
        sent += " AB";
    EXPECT_EQ(Count(sent + " FF"), 1);
    // No redraw ran past the row: every stretch between carriage returns is at most 80 wide.
    std::size_t longest = 0, run = 0;
    for (char c : shown_.substr(0, shown_.find("ATR:"))) {
        run = (c == '\r' || c == '\n') ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 80u + 3) << "a row and its clear-to-end";
    ASSERT_TRUE(WaitFor(kPrompt, 2)) << shown_;
    Type("\x04");
    EXPECT_EQ(Ended(), 0) << shown_;
}

// Keys as terminals send them, each typed into a line that then reads 00 84 00 00 08: a
// sequence is read whole up to its final byte, a key the editor has no use for is dropped, and
// a lone Esc ends after a pause. Pieces are typed with a pause between them, as a person types
// two keys; within a piece the bytes come at once, as a terminal sends one key.
struct KeyCase {
    const char* name;
    std::vector<std::string> pieces;
};

const KeyCase kKeyCases[] = {
    {"CtrlLeftMovesAWordBack", {"00 84 00 00 8\x1b[1;5D0\r"}},
    {"AltLeftMovesAWordBack", {"00 84 00 00 8\x1b[1;3D0\r"}},
    {"CtrlRightMovesAWordOn", {"00 00 08\x1b[H\x1b[1;5C 84 00\r"}},
    {"F5IsDropped", {"00 84 \x1b[15~00 00 08\r"}},
    {"ShiftF5IsDropped", {"00 84 \x1b[15;2~00 00 08\r"}},
    {"F1IsDropped", {"00 84 \x1bOP00 00 08\r"}},
    {"InsertIsDropped", {"00 84 \x1b[2~00 00 08\r"}},
    {"HomeAsCsiH", {"84 00 00 08\x1b[H00 \r"}},
    {"HomeAsSs3H", {"84 00 00 08\x1bOH00 \r"}},
    {"HomeAsCsi1Tilde", {"84 00 00 08\x1b[1~00 \r"}},
    {"HomeAsCsi7Tilde", {"84 00 00 08\x1b[7~00 \r"}},
    {"EndAsCsiF", {"00 84 00 00 0\x1b[H\x1b[F8\r"}},
    {"EndAsSs3F", {"00 84 00 00 0\x1b[H\x1bOF8\r"}},
    {"EndAsCsi4Tilde", {"00 84 00 00 0\x1b[H\x1b[4~8\r"}},
    {"EndAsCsi8Tilde", {"00 84 00 00 0\x1b[H\x1b[8~8\r"}},
    {"CtrlDeleteDeletes", {"00 84 00 00 008\x1b[D\x1b[D\x1b[3;5~\r"}},
    {"LoneEscThenTheLine", {"\x1b", "00 84 00 00 08\r"}},
    {"LoneEscWithinTheLine", {"00 84 ", "\x1b", "00 00 08\r"}},
    {"AltLetterIsDropped", {"00 84 \x1bx00 00 08\r"}},
    {"EscThenAnArrow", {"00 84 00 00 8\x1b\x1b[D0\r"}},
    {"MouseReportIsDropped", {"00 84 \x1b[<0;12;5M00 00 08\r"}},
    {"EnterEndsASequenceCutShort", {"00 84 00 00 08\x1b[1;\r"}},
    {"APauseEndsASequenceCutShort", {"00 84 \x1b[1", "00 00 08\r"}},
};

TEST_F(ShellAtATerminal, ControlSequencesAreReadWholeAndNeverTyped) {
    int prompts = 1;
    ASSERT_TRUE(WaitFor(kPrompt, prompts)) << shown_;
    for (const KeyCase& c : kKeyCases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = shown_.size();
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
            Type(c.pieces[i]);
        }
        ASSERT_TRUE(WaitFor(kPrompt, ++prompts)) << shown_.substr(from);
        const std::string answer = shown_.substr(from);
        EXPECT_NE(answer.find("\n> 00 84 00 00 08\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("qvcard:"), std::string::npos) << answer;
    }
    Type("\x04");
    EXPECT_EQ(Ended(), 0) << shown_;
}

// A line holds 4096 characters: one more is refused with the bell, and the line is refused
// whole with a message instead of being sent cut. A line of 4096 is sent.
TEST_F(ShellAtATerminal, ALineLongerThanTheLimitIsRefusedAndSaysSo) {
    const std::string apdu = "00 84 00 00 08 #";
    const std::string full = apdu + std::string(4096 - apdu.size(), 'x');
    ASSERT_TRUE(WaitFor(kPrompt)) << shown_;
    Type(full + "y\r");
    ASSERT_TRUE(WaitFor(kPrompt, 2)) << shown_.substr(shown_.size() - 400);
    EXPECT_NE(shown_.find('\a'), std::string::npos) << "the bell at the refused character";
    EXPECT_EQ(Count("qvcard: the line is longer than 4096 characters, the most a line may hold"),
              1);
    EXPECT_EQ(Count("> 00 84 00 00 08\r\n"), 0) << "nothing of it was sent";
    Type(full + "\r");
    ASSERT_TRUE(WaitFor("> 00 84 00 00 08\r\n")) << shown_.substr(shown_.size() - 400);
    ASSERT_TRUE(WaitFor(kPrompt, 3)) << shown_.substr(shown_.size() - 400);
    Type("\x04");
    EXPECT_EQ(Ended(), 2) << "a line refused is a bad line";
}

TEST_F(ShellAtATerminal, ABadLineIsExplainedAndTheShellGoesOn) {
    ASSERT_TRUE(WaitFor(kPrompt)) << shown_;
    Type("00A4Z\r");
    ASSERT_TRUE(WaitFor("qvcard: not an APDU: 'Z' at position 5 is not a hex digit")) << shown_;
    ASSERT_TRUE(WaitFor(kPrompt, 2)) << shown_;
    Type(std::string(kSelect) + " -> 6A82\r");
    ASSERT_TRUE(WaitFor("qvcard: expected 6A82, the card answered 9000")) << shown_;
    ASSERT_TRUE(WaitFor(kPrompt, 3)) << shown_;
    Type("help\r");
    ASSERT_TRUE(WaitFor("the history")) << shown_;
    ASSERT_TRUE(WaitFor(kPrompt, 4)) << shown_;
    Type("\x04");
    EXPECT_EQ(Ended(), 2) << "the worst line decides the exit status\n" << shown_;
}

// Ctrl-C while a command runs, or any SIGINT: the run's temporary folder goes with it.
class ShellSignalled : public ShellAtATerminal {
  protected:
    ShellSignalled() { ownFolder_ = true; }
    int Entries() {
        int n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
            (void)e;
            ++n;
        }
        return n;
    }
};

TEST_F(ShellSignalled, SigintRemovesTheTemporaryFolder) {
    ASSERT_TRUE(WaitFor(kPrompt)) << shown_;
    Type(std::string(kSelect) + "\r");
    ASSERT_TRUE(WaitFor(kPrompt, 2)) << shown_;
    EXPECT_GE(Entries(), 2) << "a folder with the speed settings in it";
    kill(pid_, SIGINT);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        WaitFor("\x01never\x01");
    ASSERT_EQ(ended, pid_);
    ended_ = true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT);
    EXPECT_EQ(Entries(), 0);
}

}  // namespace
