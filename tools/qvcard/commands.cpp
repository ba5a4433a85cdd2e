#include "commands.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>

#include "card/card.h"
#include "link/link.h"

namespace qvcard {

namespace {

// "9000", "90 00" or "61xx": four hex digits, x for any.
std::optional<std::string> Sw_Pattern(const std::string& text) {
    std::string p;
    for (char c : text) {
        if (c == ' ' || c == ':') continue;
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

}  // namespace

int Command_Atr(Session& s) {
    return s.Power_Up(true) ? 0 : 1;
}

int Command_Apdu(Session& s, const std::vector<Bytes>& apdus) {
    if (!s.Power_Up(false)) return 1;
    for (const Bytes& apdu : apdus)
        if (!s.Send(apdu)) return 1;
    return 0;
}

int Command_Script(Session& s, const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage_Error("script needs one FILE, or - for standard input");
    std::ifstream file;
    std::istream* in = &std::cin;
    if (args[0] != "-") {
        file.open(args[0]);
        if (!file) {
            std::fprintf(stderr, "qvcard: cannot read %s: %s\n", args[0].c_str(),
                         std::strerror(errno));
            return 1;
        }
        in = &file;
    }
    struct Step {
        int line;
        Bytes apdu;
        std::string expect;
    };
    std::vector<Step> steps;
    std::string text;
    for (int number = 1; std::getline(*in, text); ++number) {
        if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::string apduText = text, expect;
        if (const auto arrow = text.find("->"); arrow != std::string::npos) {
            apduText = text.substr(0, arrow);
            expect = text.substr(arrow + 2);
            expect.erase(0, expect.find_first_not_of(" \t"));
            expect.erase(expect.find_last_not_of(" \t\r") + 1);
        }
        apduText.erase(apduText.find_last_not_of(" \t\r") + 1);
        apduText.erase(0, apduText.find_first_not_of(" \t"));
        if (apduText.empty()) continue;
        const std::optional<Bytes> apdu = qv::sim::ParseHex(apduText);
        const std::optional<std::string> pattern = Sw_Pattern(expect);
        if (!apdu || apdu->size() < 4 || (!expect.empty() && !pattern)) {
            std::fprintf(stderr, "qvcard: %s:%d: not an APDU line: %s\n", args[0].c_str(), number,
                         text.c_str());
            return 2;
        }
        steps.push_back({number, *apdu, expect.empty() ? std::string() : *pattern});
    }
    if (!s.Power_Up(false)) return 1;
    for (const Step& step : steps) {
        const std::optional<std::uint16_t> sw = s.Send(step.apdu);
        if (!sw) return 1;
        if (!step.expect.empty() && !Sw_Matches(step.expect, *sw)) {
            std::fprintf(stderr, "qvcard: line %d: expected %s, the card answered %04X\n",
                         step.line, step.expect.c_str(), *sw);
            return 1;
        }
    }
    return 0;
}

int Command_Status(Session& s) {
    std::uint8_t present = 0;
    const std::int32_t r = qv::Check_Card_Insert(s.Lib(), &present);
    if (r != QV_OK) {
        std::fprintf(stderr, "qvcard: card status failed: %s\n", Result(r).c_str());
        return 1;
    }
    std::printf(present ? "card present\n" : "no card\n");
    return 0;
}

int Command_Info(Session& s) {
    std::uint8_t reply[qv::kReplyStorage];
    std::int32_t length = 0;
    const std::int32_t r = qv::Query_Reader_Info(s.Lib(), reply, &length);
    if (r != QV_OK) {
        std::fprintf(stderr, "qvcard: reader information failed: %s\n", Result(r).c_str());
        return 1;
    }
    std::string text;
    for (std::int32_t i = 0; i + 2 < length; ++i)
        text += (reply[i] >= 0x20 && reply[i] < 0x7F) ? static_cast<char>(reply[i]) : '.';
    std::printf("Reader information: %s\n  \"%s\"\n", qv::sim::ToHex(reply, length).c_str(),
                text.c_str());
    return 0;
}

int Command_Off(Session& s) {
    const std::int32_t r = qv::ICC_Power_Down(s.Lib());
    if (r != QV_OK) {
        std::fprintf(stderr, "qvcard: power-down failed: %s\n", Result(r).c_str());
        return 1;
    }
    std::printf("card powered down\n");
    return 0;
}

}  // namespace qvcard
