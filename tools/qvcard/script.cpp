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
#include "commands.h"
#include "line_input.h"
#include "output.h"

namespace qvcard {

namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// "9000", "90 00" or "61xx": four hex digits, x for any.
std::optional<std::string> Sw_Pattern(const std::string& text) {
    std::string p;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t') continue;
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!std::isxdigit(static_cast<unsigned char>(u)) && u != 'X') return std::nullopt;
        p += u;
    }
    if (p.size() != 4) return std::nullopt;
    return p;
}

bool Sw_Matches(const std::string& pattern, std::uint16_t sw) {
    char actual[5];
    std::snprintf(actual, sizeof actual, "%04X", sw);
    for (int i = 0; i < 4; ++i)
        if (pattern[i] != 'X' && pattern[i] != actual[i]) return false;
    return true;
}

using Kind = Script_Line::Kind;

// The language's words, and what each takes after it.
struct Keyword {
    const char* word;
    Kind kind;
    const char* takes;  // "" for nothing
};
constexpr Keyword kKeywords[] = {
    {"reset", Kind::Reset, ""},          {"atr", Kind::Atr, ""},
    {"status", Kind::Status, ""},        {"off", Kind::Off, ""},
    {"slot", Kind::Slot, "1 or 2"},      {"info", Kind::Info, ""},
    {"trace", Kind::Trace, "on or off"}, {"get-response", Kind::GetResponse, "on or off"},
    {"exit", Kind::Exit, ""},            {"quit", Kind::Exit, ""},
};

const Keyword* Find_Keyword(const std::string& word) {
    for (const Keyword& k : kKeywords)
        if (word == k.word) return &k;
    return nullptr;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(" \t\r\n", at)) != std::string::npos) {
        const std::size_t end = text.find_first_of(" \t\r\n", at);
        words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    return words;
}

// A keyword's line: false with *error when what follows the word is not what it takes.
bool Parse_Keyword_Line(const Keyword& k, const std::vector<std::string>& words,
                        Script_Line* out, std::string* error) {
    out->kind = k.kind;
    const std::string takes = k.takes;
    if (takes.empty()) {
        if (words.size() == 1) return true;
        *error = "'" + std::string(k.word) + "' takes nothing after it; extra: " + words[1];
        return false;
    }
    const std::string given = words.size() > 1 ? words[1] : "";
    bool good = words.size() == 2;
    if (k.kind == Kind::Slot) {
        good = good && (given == "1" || given == "2");
        out->slot = given == "2" ? 2 : 1;
    } else {
        good = good && (given == "on" || given == "off");
        out->on = given == "on";
    }
    if (!good) {
        std::string rest;
        for (std::size_t i = 1; i < words.size(); ++i) rest += (i > 1 ? " " : "") + words[i];
        *error = "'" + std::string(k.word) + "' takes " + takes + (rest.empty() ? "" : ", not " + rest);
    }
    return good;
}

// A word that cannot begin an APDU: a keyword the language does not know.
bool Is_Unknown_Word(const std::string& text) {
    const std::string word = text.substr(0, text.find_first_of(" \t"));
    bool letters = !word.empty(), hex = true;
    for (char c : word) {
        letters = letters && std::isalpha(static_cast<unsigned char>(c));
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    }
    return letters && !hex;
}

}  // namespace

std::vector<std::string> Script_Words_After(const std::string& before) {
    const std::vector<std::string> words = Words(before);
    std::vector<std::string> next;
    if (words.empty()) {
        for (const Keyword& k : kKeywords) next.push_back(k.word);
    } else if (words.size() == 1 && (words[0] == "slot")) {
        next = {"1", "2"};
    } else if (words.size() == 1 && (words[0] == "trace" || words[0] == "get-response")) {
        next = {"on", "off"};
    }
    return next;
}

bool Parse_Script_Line(const std::string& raw, Script_Line* out, std::string* error) {
    std::string text = raw;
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
    const std::vector<std::string> words = Words(apduText);
    if (const Keyword* k = words.empty() ? nullptr : Find_Keyword(words[0])) {
        if (hasArrow) {
            *error = "'->' checks an APDU's status word; '" + words[0] + "' is no APDU";
            return false;
        }
        return Parse_Keyword_Line(*k, words, out, error);
    }
    if (Is_Unknown_Word(apduText)) {
        *error = "unknown command '" + words[0] +
                 "': a line is an APDU in hex (with '-> SW' to check its status word), reset, "
                 "atr, status, off, slot 1 or 2, info, trace on or off, get-response on or off, "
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
        case Script_Line::Kind::Atr:
            return Command_Atr(s);
        case Script_Line::Kind::Status: {
            // An empty slot is an answer, not a failure of the line.
            const int status = Command_Status(s);
            return status == kExitNoCard ? 0 : status;
        }
        case Script_Line::Kind::Off:
            return Command_Off(s);
        case Script_Line::Kind::Info:
            return Command_Info(s);
        case Script_Line::Kind::Slot:
            if (!s.Has(WireFeature::SlotSwitch)) return 1;
            s.Select_Slot(line.slot);
            return 0;
        case Script_Line::Kind::Trace:
            if (!s.Has(WireFeature::Trace)) return 1;
            s.Reader().Set_Trace(line.on);
            return 0;
        case Script_Line::Kind::GetResponse:
            s.Set_Get_Response(line.on);
            return 0;
        case Script_Line::Kind::Apdu:
            break;
    }
    if (!s.Ensure_Powered()) return 1;
    const std::optional<std::uint16_t> sw = s.Send(line.apdu);
    if (!sw) return 1;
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
    bool acts = false, anything = false;
    int bad = 0;
    // Every bad line is told (the first kBadLinesShown of them), so that one run finds them all.
    const auto Bad_Line = [&](int number, const std::string& what) {
        if (++bad <= kBadLinesShown)
            Print_Error(out->name + ":" + std::to_string(number) + ": " + what);
    };
    for (int number = 1;; ++number) {
        Line_Read r = Read_Bounded_Line(*in, &text, kLineLimit, &taken);
        if (r == Line_Read::End) break;
        if (r == Line_Read::Too_Long) {
            // Told before its rest is read past, which may take the script past its bound.
            Bad_Line(number, Too_Long_Message());
            std::string rest;
            while (taken <= kScriptLimit && Read_Bounded_Line(*in, &rest, kLineLimit, &taken) ==
                                                Line_Read::Too_Long) {
            }
        }
        if (taken > kScriptLimit) {
            Print_Error(Too_Large_Message(out->name, 0));
            return 2;
        }
        if (r == Line_Read::Too_Long) continue;
        Script_Line line;
        std::string error;
        if (!Parse_Script_Line(text, &line, &error)) {
            Bad_Line(number, error);
            continue;
        }
        if (line.kind == Script_Line::Kind::Nothing) continue;
        anything = true;
        if (line.kind == Script_Line::Kind::Exit) break;
        acts = acts || (line.kind != Script_Line::Kind::Reset &&
                        line.kind != Script_Line::Kind::Slot &&
                        line.kind != Script_Line::Kind::Trace &&
                        line.kind != Script_Line::Kind::GetResponse);
        out->steps.push_back({number, line});
    }
    if (bad > 0) {
        if (bad > 1)
            Print_Error(out->name + ": " + std::to_string(bad) + " bad lines" +
                        (bad > kBadLinesShown
                             ? " (the first " + std::to_string(kBadLinesShown) + " shown)"
                             : "") +
                        "; nothing was sent");
        return 2;
    }
    if (in->bad()) {
        Print_Error(out->name + ": cannot read it: " + std::strerror(errno));
        return 2;
    }
    if (!anything) {
        Print_Error(out->name + ": warning: the script is empty (no APDUs, nothing was sent)");
        return 0;
    }
    if (!acts) Print_Error(out->name + ": warning: the script holds no APDUs");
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
