// `qvcard shell`: the script language at a prompt, with line editing and history, on one
// reader opened once.
#include <algorithm>
#include <iostream>

#include "line_input.h"
#include "output.h"
#include "platform.h"
#include "script.h"

namespace qvcard {

namespace {

constexpr const char* kShellHelp =
    "  APDU in hex          send it, e.g. 00 A4 04 00 07 F0 51 56 53 49 4D 01\n"
    "  APDU -> SW           send it and check the status word (x for any digit: 61xx)\n"
    "  reset                power the card up again\n"
    "  help                 this text\n"
    "  exit, quit           end the shell (so does the end of input: Ctrl-D)\n"
    "The card is powered up before the first APDU. Up and down arrows walk the history.\n";

}  // namespace

// The status returned is the highest that a line gave, so a later success does not hide an earlier
// failure. A failed line does not end the loop; only exit or the end of input does, and both
// return that status.
int Command_Shell(Session& s) {
    const bool terminal = Input_Is_Terminal();
    const std::string prompt = "qvcard slot " + std::to_string(s.Slot()) + "> ";
    if (terminal)
        Print_Out("qvcard shell: APDUs in hex, reset, help; exit or the end of input ends it.\n");
    int status = 0;
    std::string text;
    // Blank, comment and overlong lines count too, so "<stdin>:3" is the third line of the piped
    // input.
    for (int number = 1;; ++number) {
        bool tooLong = false;
        if (terminal) {
            if (!Read_Terminal_Line(prompt, &text, &tooLong)) break;
        } else {
            const Line_Read r = Read_Line_Or_Skip(std::cin, &text);
            if (r == Line_Read::End) break;
            tooLong = r == Line_Read::Too_Long;
        }
        // A person at the terminal knows which line it was; a pipe's lines are numbered.
        s.Set_Context(terminal ? "" : "<stdin>:" + std::to_string(number));
        if (tooLong) {
            s.Fail(Too_Long_Message());
            status = std::max(status, 2);
            continue;
        }
        // Comment and blanks are cut off first, so "  help # x" becomes "help". On a blank line
        // the first erase gets npos and empties the word; npos + 1 then wraps to 0, which is still
        // a valid position.
        std::string word = text.substr(0, text.find('#'));
        word.erase(0, word.find_first_not_of(" \t"));
        word.erase(word.find_last_not_of(" \t\r") + 1);
        if (word == "help") {
            Print_Out(kShellHelp);
            continue;
        }
        Script_Line line;
        std::string error;
        // The parser gets the line as read; the trimmed word serves only the test for help.
        if (!Parse_Script_Line(text, &line, &error)) {
            s.Fail(error);
            status = std::max(status, 2);
            continue;
        }
        if (line.kind == Script_Line::Kind::Exit) break;
        status = std::max(status, Run_Script_Line(s, line));
    }
    // Cleared so that a later failure is not put down to the last line read.
    s.Set_Context("");
    return status;
}

}  // namespace qvcard
