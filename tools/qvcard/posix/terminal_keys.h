// The keys a terminal sends, one at a time. An editing key comes as a control sequence
// (ESC [ parameters intermediates final, ESC O final, or ESC and one character); each is read
// whole, up to its final byte, so that no part of it is taken for typing. A lone Esc is told
// from the start of a sequence by a short pause after it.
#pragma once

namespace qvcard {

enum class Key {
    Char,  // a byte typed (printable or a control character): Key_Press::c
    Up,
    Down,
    Left,
    Right,
    Word_Left,   // Ctrl or Alt with Left
    Word_Right,  // Ctrl or Alt with Right
    Home,
    End,
    Delete,
    Ignored,       // a lone Esc, or a sequence the editor has no use for (F5, Insert, Alt-x)
    End_Of_Input,  // the terminal is gone
};

struct Key_Press {
    Key key = Key::Ignored;
    char c = 0;
};

// How long a terminal may take between the bytes of one sequence: it sends a sequence in
// one write, and a person takes far longer between two keys.
inline constexpr int kSequencePauseMs = 50;

class Key_Reader {
  public:
    explicit Key_Reader(int fd) : fd_(fd) {}
    // Waits for the next key.
    Key_Press Next();

  private:
    static constexpr int kTimedOut = -1;
    static constexpr int kGone = -2;
    // The next byte, waiting at most timeoutMs (-1: without bound); kTimedOut or kGone.
    int Byte(int timeoutMs);
    Key_Press Csi();
    Key_Press Ss3();
    Key_Press Escape(int second);

    int fd_;
    int pending_ = kTimedOut;  // a byte that ended a sequence and is a key of its own
};

}  // namespace qvcard
