#include "terminal_keys.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

namespace qvcard {

namespace {

constexpr int kEsc = 0x1B;

bool Is_Parameter(int b) {
    return b >= 0x30 && b <= 0x3F;
}
bool Is_Intermediate(int b) {
    return b >= 0x20 && b <= 0x2F;
}
bool Is_Final(int b) {
    return b >= 0x40 && b <= 0x7E;
}

Key_Press Press(Key k) {
    return Key_Press{k, 0};
}

// The keys a final byte names alone (ESC [ A, ESC O A).
Key Cursor_Key(int final) {
    switch (final) {
        case 'A':
            return Key::Up;
        case 'B':
            return Key::Down;
        case 'C':
            return Key::Right;
        case 'D':
            return Key::Left;
        case 'H':
            return Key::Home;
        case 'F':
            return Key::End;
        default:
            return Key::Ignored;
    }
}

}  // namespace

int Key_Reader::Byte(int timeoutMs) {
    if (pending_ != kTimedOut) {
        const int b = pending_;
        pending_ = kTimedOut;
        return b;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return kGone;
        if (ready == 0) return kTimedOut;
        unsigned char c = 0;
        const ssize_t n = ::read(fd_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return kGone;
        return c;
    }
}

Key_Press Key_Reader::Next() {
    const int b = Byte(-1);
    if (b == kGone) return Press(Key::End_Of_Input);
    if (b != kEsc) return Key_Press{Key::Char, static_cast<char>(b)};
    const int second = Byte(kSequencePauseMs);
    if (second == kTimedOut) return Press(Key::Ignored);  // a lone Esc
    if (second == kGone) return Press(Key::End_Of_Input);
    return Escape(second);
}

Key_Press Key_Reader::Escape(int second) {
    if (second == '[') return Csi();
    if (second == 'O') return Ss3();
    if (Is_Intermediate(second)) {
        // ESC, intermediates, then one final byte (0x30-0x7E).
        for (;;) {
            const int b = Byte(kSequencePauseMs);
            if (b < 0) return Press(Key::Ignored);
            if (Is_Intermediate(b)) continue;
            if (b >= 0x30 && b <= 0x7E) return Press(Key::Ignored);
            pending_ = b;
            return Press(Key::Ignored);
        }
    }
    // Alt with a character (ESC x, ESC DEL): nothing the editor does.
    if (second >= 0x30 && second <= 0x7F) return Press(Key::Ignored);
    // Esc and then a key of its own (Enter, Ctrl-C, another Esc): the Esc alone is dropped.
    pending_ = second;
    return Press(Key::Ignored);
}

Key_Press Key_Reader::Ss3() {
    const int b = Byte(kSequencePauseMs);
    if (b < 0) return Press(Key::Ignored);
    if (!Is_Final(b)) {
        pending_ = b;
        return Press(Key::Ignored);
    }
    return Press(Cursor_Key(b));
}

Key_Press Key_Reader::Csi() {
    // The first two numbers of the parameters: the key's number (ESC [ 3 ~) and its
    // modifiers (ESC [ 1 ; 5 D: 1 + 4 for Ctrl). A private marker (< = > ?) or an
    // intermediate byte marks a sequence no key sends.
    unsigned number[2] = {0, 0};
    std::size_t field = 0;
    bool keyShaped = true;
    int b = 0;
    for (;;) {
        b = Byte(kSequencePauseMs);
        if (b < 0) return Press(Key::Ignored);  // cut short: dropped as far as it came
        if (Is_Final(b)) break;
        if (Is_Parameter(b)) {
            if (b >= '0' && b <= '9') {
                if (field < 2 && number[field] < 1000)
                    number[field] = number[field] * 10 + (b - '0');
            } else if (b == ';') {
                ++field;
            } else {
                keyShaped = false;  // ':' or a private marker
            }
            continue;
        }
        if (Is_Intermediate(b)) {
            keyShaped = false;
            continue;
        }
        pending_ = b;  // a control byte cuts the sequence and is a key of its own
        return Press(Key::Ignored);
    }
    if (!keyShaped) return Press(Key::Ignored);
    const unsigned modifiers = number[1] > 1 ? number[1] - 1 : 0;  // 1 Shift, 2 Alt, 4 Ctrl
    const bool wordWise = (modifiers & (2u | 4u)) != 0;
    if (b == '~') {
        switch (number[0]) {
            case 1:
            case 7:
                return Press(Key::Home);
            case 4:
            case 8:
                return Press(Key::End);
            case 3:
                return Press(Key::Delete);
            default:
                return Press(Key::Ignored);  // Insert, Page Up and Down, F5 to F12
        }
    }
    const Key k = Cursor_Key(b);
    if (wordWise && k == Key::Left) return Press(Key::Word_Left);
    if (wordWise && k == Key::Right) return Press(Key::Word_Right);
    return Press(k);
}

}  // namespace qvcard
