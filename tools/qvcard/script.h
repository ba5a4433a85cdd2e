// The script language of `script` and `shell`: one APDU a line in hex, optionally followed by
// "-> SW" with the status word expected (x for any digit); "reset" powers the card up again;
// "exit" ends; "#" starts a comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session.h"

namespace qvcard {

struct Script_Line {
    enum class Kind { Nothing, Apdu, Reset, Exit };
    Kind kind = Kind::Nothing;
    Bytes apdu;
    std::string expect;  // four characters of 0-9, A-F and X; empty for no expectation
};

// Reads one line; false with *error saying what is wrong with it.
bool Parse_Script_Line(const std::string& text, Script_Line* out, std::string* error);

// Carries out one line on the session: 0, or 1 after a failure or a status word other than
// the one expected (with the message printed).
int Run_Script_Line(Session& s, const Script_Line& line);

struct Script {
    std::string name;  // as messages show it: the file's path, or <stdin>
    struct Step {
        int line;
        Script_Line what;
    };
    std::vector<Step> steps;
};

// The largest script read, in bytes: it is held whole before anything is sent. 4 MiB is some
// 5,000 of the longest APDUs, far more than a session with a card sends.
inline constexpr std::uintmax_t kScriptLimit = std::uintmax_t{4} << 20;

// Reads and checks a whole script before anything is sent: -1 to go on, or the exit status
// (2 after an error, 0 when there is nothing to do), with every message as FILE:LINE: ... and
// a warning for a script without APDUs. A line longer than kLineLimit, or a script larger
// than kScriptLimit, is an error found before the rest is read.
int Load_Script(const std::string& path, Script* out);
int Command_Script(Session& s, const Script& script);

// The script language at a prompt, on one open reader.
int Command_Shell(Session& s);

}  // namespace qvcard
