/*
 * Reads fault texts such as "junk=12@5:2" into Fault records and finds the one that covers a given
 * frame. ParseFault cuts the text into name, value and window, looks the name up in kKinds, and
 * gives nullopt for the whole text when a part does not fit. The firmware asks FaultPlan::Active
 * kind by kind with its frame counter, so windows are judged against the number of the frame being
 * handled.
 */
#include "faults.h"

#include <charconv>

namespace qv::emu {

namespace {
struct KindName {
    const char* name;
    FaultKind kind;
};
constexpr KindName kKinds[] = {
    {"silence", FaultKind::Silence},    {"junk", FaultKind::Junk},
    {"badsum", FaultKind::BadSum},      {"gap", FaultKind::Gap},
    {"noblock", FaultKind::NoBlock},    {"wrongns", FaultKind::WrongNs},
    {"endless", FaultKind::Endless},    {"removed", FaultKind::Removed},
    {"ifs", FaultKind::IfsRequest},     {"wtx", FaultKind::WtxRequest},
    {"abort", FaultKind::AbortRequest},
};

// Decimal, or hex with 0x.
std::optional<std::uint32_t> Number(std::string_view s) {
    int base = 10;
    // A bare "0x" has only two characters, so it is read as decimal, stops at the x and is
    // refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // The digits must fill the whole text and fit 32 bits: "12ms" stops short of the end and
    // 4294967296 overflows, so both give nullopt.
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}
}  // namespace

// The pointer leads into faults_, so it holds only until the next Add or Clear.
const Fault* FaultPlan::Active(FaultKind kind, std::uint32_t frame) const {
    for (const Fault& f : faults_)
        if (f.kind == kind && f.Covers(frame)) return &f;
    return nullptr;
}

std::uint32_t DefaultFaultValue(FaultKind kind) {
    switch (kind) {
        case FaultKind::Junk:
            return 4;
        case FaultKind::Gap:
            return 60;
        case FaultKind::NoBlock:
            return 0x07;
        case FaultKind::IfsRequest:
            return 0x20;
        case FaultKind::WtxRequest:
            return 3;
        default:
            return 0;
    }
}

std::optional<Fault> ParseFault(std::string_view text) {
    Fault f;
    std::string_view window;
    if (auto at = text.find('@'); at != std::string_view::npos) {
        window = text.substr(at + 1);
        text = text.substr(0, at);
        // An empty window later means that no '@' was given, so "silence@" has to be refused here
        // or it would cover every frame.
        if (window.empty()) return std::nullopt;
    }
    std::string_view value;
    // Tells "junk", which takes the default 4, from "junk=", whose empty value is refused.
    bool hasValue = false;
    if (auto eq = text.find('='); eq != std::string_view::npos) {
        value = text.substr(eq + 1);
        text = text.substr(0, eq);
        hasValue = true;
    }
    bool known = false;
    for (const KindName& k : kKinds) {
        if (text == k.name) {
            f.kind = k.kind;
            known = true;
        }
    }
    if (!known) return std::nullopt;
    f.value = DefaultFaultValue(f.kind);
    if (hasValue) {
        auto v = Number(value);
        if (!v) return std::nullopt;
        f.value = *v;
    }
    // The no-block value is sent as a single byte, so 0x107 would otherwise go out as 07.
    if ((f.kind == FaultKind::IfsRequest || f.kind == FaultKind::WtxRequest ||
         f.kind == FaultKind::NoBlock) &&
        f.value > 0xFF)
        return std::nullopt;
    if (f.kind == FaultKind::Removed && f.value > 2) return std::nullopt;
    if (!window.empty()) {
        // "@5" means frame 5 alone, while a text without '@' keeps Fault's own first 1 and count
        // 0, every frame.
        std::string_view count = "1";
        if (auto colon = window.find(':'); colon != std::string_view::npos) {
            count = window.substr(colon + 1);
            window = window.substr(0, colon);
        }
        auto first = Number(window);
        auto n = Number(count);
        // Frames count from 1, so a first of 0 is refused; a count of 0 passes and leaves the
        // window open.
        if (!first || !n || *first == 0) return std::nullopt;
        f.first = *first;
        f.count = *n;
    }
    return f;
}

const char* FaultHelp() {
    return "  silence         the reader does not hear the frame\n"
           "  junk=N          N junk bytes (default 4) before the reply\n"
           "  badsum          the reply's check value is wrong\n"
           "  gap=MS          the reply in two bursts MS ms apart (default 60)\n"
           "  noblock=XX      a T=1 block replaced by the report 70 XX (default 07)\n"
           "  wrongns         a T=1 I-block with N(S) inverted\n"
           "  endless         a T=1 response chain that never ends (M set, filler)\n"
           "  removed=S       the card leaves slot S (0: the frame's slot) for the window\n"
           "  ifs=V           the T=1 card asks for IFS V (default 32) before answering\n"
           "  wtx=V           the T=1 card asks for WTX V (default 3) and answers late\n"
           "  abort           the T=1 card asks to abort instead of answering\n";
}

}  // namespace qv::emu
