/*
 * Turns script text into checked steps and plays them on a session. Load_Script reads bounded
 * lines, passes each to Parse_Script_Line and keeps the steps with their line numbers, so a
 * mistake on a late line is found before the first step runs. Command_Script then gives the steps
 * in order to Run_Script_Line and stops at the first that fails. Parsing needs no session; only
 * the running half talks to the card.
 */
#include "script.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "apdu_text.h"
#include "line_input.h"
#include "output.h"

namespace qvcard {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    // A character other than white space exists here, so find_last_not_of cannot return npos.
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// "9000", "90 00" or "61xx": four hex digits, x for any.
std::optional<std::string> Sw_Pattern(const std::string& text) {
    std::string p;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t') continue;
        // Raised to upper case because Sw_Matches compares with the output of %04X: "61xx" is kept
        // as "61XX".
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!std::isxdigit(static_cast<unsigned char>(u)) && u != 'X') return std::nullopt;
        p += u;
    }
    if (p.size() != 4) return std::nullopt;
    return p;
}

// Compares digit by digit, an X passing any digit: "61XX" takes 0x6110 and refuses 0x9000 at its
// first digit. The pattern must have four characters, as Sw_Pattern ensures.
bool Sw_Matches(const std::string& pattern, std::uint16_t sw) {
    char actual[5];
    std::snprintf(actual, sizeof actual, "%04X", sw);
    for (int i = 0; i < 4; ++i)
        if (pattern[i] != 'X' && pattern[i] != actual[i]) return false;
    return true;
}

// A word that cannot begin an APDU: a keyword the language does not know.
bool Is_Unknown_Word(const std::string& text) {
    const std::string word = text.substr(0, text.find_first_of(" \t"));
    // An empty word counts as known, so "-> 9000" gets the message about a missing APDU instead. A
    // word such as "face" is all hex digits and is left to the APDU parser; "rest" is not, and is
    // refused here.
    bool letters = !word.empty(), hex = true;
    for (char c : word) {
        letters = letters && std::isalpha(static_cast<unsigned char>(c));
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    }
    return letters && !hex;
}

}  // namespace

bool Parse_Script_Line(const std::string& raw, Script_Line* out, std::string* error) {
    std::string text = raw;
    // The comment goes before the arrow is looked for, so a "->" inside a comment means nothing.
    if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    std::string apduText = text, expect;
    bool hasArrow = false;
    if (const auto arrow = text.find("->"); arrow != std::string::npos) {
        apduText = text.substr(0, arrow);
        expect = Trim(text.substr(arrow + 2));
        hasArrow = true;
    }
    apduText = Trim(apduText);
    *out = Script_Line{};
    if (apduText.empty() && !hasArrow) return true;
    // Keywords count only in lower case and without an arrow: "reset -> 9000" falls through and is
    // reported as an unknown command.
    if (!hasArrow && (apduText == "reset" || apduText == "exit" || apduText == "quit")) {
        out->kind = apduText == "reset" ? Script_Line::Kind::Reset : Script_Line::Kind::Exit;
        return true;
    }
    if (Is_Unknown_Word(apduText)) {
        *error = "unknown command '" + apduText.substr(0, apduText.find_first_of(" \t")) +
                 "': a line is an APDU in hex (with '-> SW' to check its status word), reset, "
                 "exit, or a # comment";
        return false;
    }
    if (apduText.empty()) {
        *error = "'->' with no APDU before it";
        return false;
    }
    std::string why;
    const std::optional<Bytes> apdu = Parse_Apdu(apduText, &why);
    if (!apdu) {
        *error = "not an APDU: " + why;
        return false;
    }
    std::optional<std::string> pattern;
    if (hasArrow && !(pattern = Sw_Pattern(expect))) {
        *error = "'-> " + expect + "': the status word expected is four hex digits, x for any " +
                 "(9000, 61xx)";
        return false;
    }
    // Filled in only after every check has passed, so a line that fails leaves *out as a Nothing
    // line.
    out->kind = Script_Line::Kind::Apdu;
    out->apdu = *apdu;
    if (pattern) out->expect = *pattern;
    return true;
}

int Run_Script_Line(Session& s, const Script_Line& line) {
    switch (line.kind) {
        case Script_Line::Kind::Nothing:
        case Script_Line::Kind::Exit:
            return 0;
        case Script_Line::Kind::Reset:
            return s.Power_Up(false) ? 0 : 1;
        case Script_Line::Kind::Apdu:
            break;
    }
    if (!s.Ensure_Powered()) return 1;
    const std::optional<std::uint16_t> sw = s.Send(line.apdu);
    if (!sw) return 1;
    // Without an expectation any status word is a success, even 6A82; only a failed power-up or
    // exchange gives 1 then.
    if (!line.expect.empty() && !Sw_Matches(line.expect, *sw)) {
        char actual[8];
        std::snprintf(actual, sizeof actual, "%04X", *sw);
        s.Fail("expected " + line.expect + ", the card answered " + actual);
        return 1;
    }
    return 0;
}

namespace {

std::string Too_Large_Message(const std::string& name, std::uintmax_t size) {
    std::string what = name + ": the script is larger than " + std::to_string(kScriptLimit) +
                       " bytes (" + std::to_string(kScriptLimit >> 20) +
                       " MiB), the most qvcard reads";
    if (size > 0) what += " (it has " + std::to_string(size) + ")";
    return what + ": nothing was sent; split it into smaller scripts";
}

}  // namespace

int Load_Script(const std::string& path, Script* out) {
    out->name = path == "-" ? "<stdin>" : path;
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        std::error_code ec;
        // Asked first because on some systems a directory opens like a file and fails only when
        // read. The error_code form does not throw; a path that cannot be examined goes on to the
        // open below, which reports it.
        if (std::filesystem::is_directory(path, ec)) {
            Print_Error(path + ": is a directory, not a script");
            return 2;
        }
        // A file's size is known before any of it is read; a pipe or a device is counted as
        // it is read.
        if (std::filesystem::is_regular_file(path, ec)) {
            const std::uintmax_t size = std::filesystem::file_size(path, ec);
            if (!ec && size > kScriptLimit) {
                Print_Error(Too_Large_Message(out->name, size));
                return 2;
            }
        }
        file.open(path);
        if (!file) {
            Print_Error(path + ": cannot read it: " + std::strerror(errno));
            return 2;
        }
        in = &file;
    }
    std::string text;
    std::uintmax_t taken = 0;
    bool apdus = false, anything = false;
    for (int number = 1;; ++number) {
        const Line_Read r = Read_Bounded_Line(*in, &text, kLineLimit, &taken);
        if (r == Line_Read::End) break;
        if (taken > kScriptLimit) {
            // Size 0 leaves the total out of the message, since reading stops here and the full
            // size is not known.
            Print_Error(Too_Large_Message(out->name, 0));
            return 2;
        }
        if (r == Line_Read::Too_Long) {
            Print_Error(out->name + ":" + std::to_string(number) + ": " + Too_Long_Message());
            return 2;
        }
        Script_Line line;
        std::string error;
        if (!Parse_Script_Line(text, &line, &error)) {
            Print_Error(out->name + ":" + std::to_string(number) + ": " + error);
            return 2;
        }
        // Blank and comment lines have still been counted in number, so messages and steps carry
        // the file's own line numbers.
        if (line.kind == Script_Line::Kind::Nothing) continue;
        anything = true;
        // Nothing after an exit line is read or checked, and exit itself is not stored as a step.
        if (line.kind == Script_Line::Kind::Exit) break;
        apdus = apdus || line.kind == Script_Line::Kind::Apdu;
        out->steps.push_back({number, line});
    }
    // Tells a read error from the ordinary end of the input, which ends the loop too.
    if (in->bad()) {
        Print_Error(out->name + ": cannot read it: " + std::strerror(errno));
        return 2;
    }
    if (!anything) {
        Print_Error(out->name + ": warning: the script is empty (no APDUs, nothing was sent)");
        return 0;
    }
    if (!apdus) Print_Error(out->name + ": warning: the script holds no APDUs");
    // A script of only "exit" has no steps and ends here with 0; one of only "reset" gets the
    // warning but is still run.
    return out->steps.empty() ? 0 : -1;
}

int Command_Script(Session& s, const Script& script) {
    for (const Script::Step& step : script.steps) {
        s.Set_Context(script.name + ":" + std::to_string(step.line));
        if (Run_Script_Line(s, step.what) != 0) return 1;
    }
    s.Set_Context("");
    return 0;
}

}  // namespace qvcard
