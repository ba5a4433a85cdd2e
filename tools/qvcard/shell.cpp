// `qvcard shell`: the script language at a prompt, with line editing and history, on one
// reader opened once.
#include <algorithm>
#include <iostream>
#include <vector>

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
    "  atr                  power the card up and show its ATR, decoded\n"
    "  status               is a card in the slot?\n"
    "  off                  power the card down\n"
    "  slot 1|2             the slot the lines that follow address\n"
    "  info                 the reader's information reply\n"
    "  trace on|off         show every frame on the wire, or stop\n"
    "  get-response on|off  follow 61xx with GET RESPONSE and 6Cxx with the right Le, or not\n"
    "  help                 this text\n"
    "  exit, quit           end the shell (so does the end of input: Ctrl-D)\n"
    "The card is powered up before the first APDU. Up and down arrows walk the history; Tab\n"
    "completes a word.\n";

// What Tab offers: the language's words and help first on a line, then what a word takes.
std::vector<std::string> Completions(const std::string& before) {
    std::vector<std::string> words = Script_Words_After(before);
    if (before.find_first_not_of(" \t") == std::string::npos) words.push_back("help");
    return words;
}

}  // namespace

int Command_Shell(Session& s) {
    const bool terminal = Input_Is_Terminal();
    if (terminal) {
        Set_Line_Completion(Completions);
        Print_Out("qvcard shell: APDUs in hex and the words help lists; exit or Ctrl-D ends it.\n");
    }
    int status = 0;
    std::string text;
    for (int number = 1;; ++number) {
        bool tooLong = false;
        if (terminal) {
            // The slot may change from one line to the next.
            if (!Read_Terminal_Line("qvcard " + s.Where() + "> ", &text, &tooLong)) break;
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
        std::string word = text.substr(0, text.find('#'));
        word.erase(0, word.find_first_not_of(" \t"));
        word.erase(word.find_last_not_of(" \t\r") + 1);
        if (word == "help") {
            Print_Out(kShellHelp);
            continue;
        }
        Script_Line line;
        std::string error;
        if (!Parse_Script_Line(text, &line, &error)) {
            s.Fail(error);
            status = std::max(status, 2);
            continue;
        }
        if (line.kind == Script_Line::Kind::Exit) break;
        status = std::max(status, Run_Script_Line(s, line));
    }
    s.Set_Context("");
    return status;
}

}  // namespace qvcard
