/*
 * Reads a line key by key and redraws one screen row after each key that does not end it.
 * Read_Line switches the terminal to raw mode, applies each key press to line_ and cursor_, and
 * lets Redraw work out which part fits; Restore puts the old settings back before the line is
 * returned. The history changes only through Add_History, which the caller runs between lines. The
 * saved settings are also kept in globals for the signal thread, with room for one terminal, so
 * only one editor may be raw at a time.
 */
#include "line_editor.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qvcard {

namespace {

constexpr std::size_t kHistoryLimit = 1000;

// Control keys send the letter's low five bits: 'D' is 0x44, so Ctrl-D is 0x04.
constexpr char Ctrl(char c) {
    return static_cast<char>(c & 0x1F);
}

// Shared with the signal watch, which puts the terminal back before the process ends.
std::atomic<bool> gSaved{false};
termios gSavedTerminal{};
int gSavedFd = -1;

}  // namespace

LineEditor::~LineEditor() {
    Restore();
}

// False while no editor is raw, and then neither output is written.
bool LineEditor::Saved_Terminal(termios* saved, int* fd) {
    if (!gSaved) return false;
    *saved = gSavedTerminal;
    *fd = gSavedFd;
    return true;
}

bool LineEditor::Raw() {
    if (::tcgetattr(in_, &saved_) != 0) return false;
    termios t = saved_;
    // Without ICRNL, Enter arrives as '\r' rather than '\n'.
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
    // Without ISIG, Ctrl-C arrives as a byte for Read_Line to handle and raises no SIGINT.
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // The settings and descriptor must be stored before gSaved is set, since the signal thread
    // reads them once it sees the flag. Setting it before tcsetattr leaves no moment when the
    // terminal is raw but not recorded.
    gSavedTerminal = saved_;
    gSavedFd = in_;
    gSaved = true;
    if (::tcsetattr(in_, TCSADRAIN, &t) != 0) {
        gSaved = false;
        return false;
    }
    raw_ = true;
    return true;
}

void LineEditor::Restore() {
    if (!raw_) return;
    ::tcsetattr(in_, TCSADRAIN, &saved_);
    // Cleared only after the terminal is back, so a signal arriving in between still restores it.
    gSaved = false;
    raw_ = false;
}

void LineEditor::Put(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(out_, s.data() + done, s.size() - done);
        // A write may be interrupted or take only part of the text; any other failure drops the
        // rest silently.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Asked again at each redraw, so a resized window takes effect with the next key.
int LineEditor::Columns() const {
    winsize w{};
    if (::ioctl(out_, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

// One screen row: a line longer than the row scrolls sideways, so that the cursor stays in
// sight and nothing wraps (a wrapped line could not be redrawn from the row's start).
void LineEditor::Redraw(const std::string& prompt) {
    const std::size_t columns = static_cast<std::size_t>(Columns());
    // One column stays free for the cursor behind the last character: 80 columns and a prompt of 8
    // leave 71.
    const std::size_t room = columns > prompt.size() + 8 ? columns - prompt.size() - 1 : 8;
    // Moves the window just far enough to hold the cursor. With room 71 and the cursor at 100,
    // scroll_ becomes 29. This step also keeps scroll_ within the line, so the subtraction below
    // cannot wrap around.
    if (cursor_ < scroll_) scroll_ = cursor_;
    if (cursor_ > scroll_ + room) scroll_ = cursor_ - room;
    // After deletions the window slides back to fill the row: a line cut to 90 moves scroll_ from
    // 29 to 19.
    if (scroll_ > 0 && line_.size() - scroll_ < room)
        scroll_ = line_.size() > room ? line_.size() - room : 0;
    const std::string shown = line_.substr(scroll_, room);
    std::string s = "\r" + prompt + shown + "\x1b[K";
    const std::size_t at = cursor_ - scroll_;
    if (at < shown.size()) s += "\x1b[" + std::to_string(shown.size() - at) + "D";
    Put(s);
}

void LineEditor::Add_History(const std::string& line) {
    if (line.empty() || (!history_.empty() && history_.back() == line)) return;
    history_.push_back(line);
    if (history_.size() > kHistoryLimit) history_.erase(history_.begin());
}

// Where the word before `from` begins, skipping the blanks before it (Ctrl-W, Ctrl-Left).
std::size_t LineEditor::Word_Start(std::size_t from) const {
    // In "send 00 a4", position 8 leads back over the blank to 5, the start of "00".
    while (from > 0 && line_[from - 1] == ' ')
        --from;
    while (from > 0 && line_[from - 1] != ' ')
        --from;
    return from;
}

// Where the word at or after `from` ends (Ctrl-Right).
std::size_t LineEditor::Word_End(std::size_t from) const {
    while (from < line_.size() && line_[from] == ' ')
        ++from;
    while (from < line_.size() && line_[from] != ' ')
        ++from;
    return from;
}

// Also false when raw mode cannot be set, and then *line is left untouched.
bool LineEditor::Read_Line(const std::string& prompt, std::string* line, bool* tooLong) {
    *tooLong = false;
    if (!Raw()) return false;
    line_.clear();
    cursor_ = 0;
    scroll_ = 0;
    std::size_t walk = history_.size();  // history_.size(): the line being typed
    std::string typed;                   // the new line, kept while walking the history
    Redraw(prompt);
    // The new line is saved only on leaving it, so Down past the newest entry brings it back.
    // Changes made to a recalled entry are lost on moving on, and the history itself stays as it
    // was.
    auto recall = [&](std::size_t to) {
        if (walk == history_.size()) typed = line_;
        walk = to;
        line_ = walk == history_.size() ? typed : history_[walk];
        cursor_ = line_.size();
    };
    bool ok = true;
    for (;;) {
        const Key_Press k = keys_.Next();
        if (k.key == Key::End_Of_Input) {
            // Text typed before the input ended is still returned as a line; an empty one reports
            // the end.
            ok = !line_.empty();
            break;
        }
        const char c = k.c;
        if (k.key != Key::Char) {
            switch (k.key) {
                case Key::Up:
                    if (walk > 0) recall(walk - 1);
                    break;
                case Key::Down:
                    if (walk < history_.size()) recall(walk + 1);
                    break;
                case Key::Right:
                    if (cursor_ < line_.size()) ++cursor_;
                    break;
                case Key::Left:
                    if (cursor_ > 0) --cursor_;
                    break;
                case Key::Word_Left:
                    cursor_ = Word_Start(cursor_);
                    break;
                case Key::Word_Right:
                    cursor_ = Word_End(cursor_);
                    break;
                case Key::Home:
                    cursor_ = 0;
                    break;
                case Key::End:
                    cursor_ = line_.size();
                    break;
                case Key::Delete:
                    if (cursor_ < line_.size()) line_.erase(cursor_, 1);
                    break;
                default:
                    break;
            }
        } else if (c == '\r' || c == '\n') {
            break;
        } else if (c == Ctrl('D')) {
            if (line_.empty()) {
                ok = false;
                break;
            }
            if (cursor_ < line_.size()) line_.erase(cursor_, 1);
        } else if (c == Ctrl('C')) {
            // The call does not return here: it goes on with an empty line on a fresh row, back at
            // the end of the history.
            Put("^C\r\n");
            line_.clear();
            cursor_ = 0;
            walk = history_.size();
            typed.clear();
            *tooLong = false;
        } else if (c == 0x7F || c == Ctrl('H')) {
            if (cursor_ > 0) line_.erase(--cursor_, 1);
        } else if (c == Ctrl('A')) {
            cursor_ = 0;
        } else if (c == Ctrl('E')) {
            cursor_ = line_.size();
        } else if (c == Ctrl('B')) {
            if (cursor_ > 0) --cursor_;
        } else if (c == Ctrl('F')) {
            if (cursor_ < line_.size()) ++cursor_;
        } else if (c == Ctrl('K')) {
            line_.erase(cursor_);
        } else if (c == Ctrl('U')) {
            line_.erase(0, cursor_);
            cursor_ = 0;
        } else if (c == Ctrl('W')) {
            const std::size_t from = Word_Start(cursor_);
            line_.erase(from, cursor_ - from);
            cursor_ = from;
        } else if (c == Ctrl('P')) {
            if (walk > 0) recall(walk - 1);
        } else if (c == Ctrl('N')) {
            if (walk < history_.size()) recall(walk + 1);
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            if (line_.size() < limit_) {
                line_.insert(cursor_++, 1, c);
            } else {
                // Said once the line is entered; the bell tells at once.
                *tooLong = true;
                Put("\a");
            }
        }
        Redraw(prompt);
    }
    Put("\r\n");
    Restore();
    *line = line_;
    return ok;
}

}  // namespace qvcard
