#include "state/library_settings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace qv {

namespace {

bool Is_Space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && Is_Space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && Is_Space(s.back()))
        s.remove_suffix(1);
    return s;
}

// A decimal IFSD of 1 to 254, with no sign and no more than three digits.
bool Parse_Ifsd(std::string_view v, std::uint8_t* ifsd) {
    if (v.empty() || v.size() > 3) return false;
    unsigned n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > kMaxIfsd) return false;
    *ifsd = static_cast<std::uint8_t>(n);
    return true;
}

// Sets *field to the value `value` names of the two; false when it names neither.
template <class T>
bool Choose(std::string_view value, T* field, std::string_view nameA, T a, std::string_view nameB,
            T b) {
    if (value != nameA && value != nameB) return false;
    *field = value == nameA ? a : b;
    return true;
}

// Changes `s` as the word says; false when it names no setting or no value of one.
bool Apply_Word(LibrarySettings& s, std::string_view word) {
    const std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = Trimmed(word.substr(0, eq));
    const std::string_view value = Trimmed(word.substr(eq + 1));
    if (key == "receive")
        return Choose(value, &s.Receive, "frame", ReceiveMode::FrameComplete, "interval",
                      ReceiveMode::Interval);
    if (key == "t1-apdu")
        return Choose(value, &s.T1Command, "as-is", T1Apdu::AsIs, "with-le", T1Apdu::WithLe);
    if (key == "ifsd") return Parse_Ifsd(value, &s.Ifsd);
    if (key == "resync")
        return Choose(value, &s.Resync, "always", T1Resync::Always, "error",
                      T1Resync::WhenNeeded);
    return false;
}

void Add_Ignored(IgnoredWords& ignored, std::string_view word) {
    static constexpr char kCut[] = ", ...";
    const std::size_t room = IgnoredWords::kTextSize - sizeof kCut;
    const std::size_t used = std::strlen(ignored.Text);
    ++ignored.Count;
    if (ignored.Cut) return;
    // ", " between words, the word in quotes.
    const std::size_t need = (used ? 2 : 0) + word.size() + 2;
    if (used + need > room) {
        // ", ..." after a word, "..." in place of the first.
        const char* cut = used ? kCut : kCut + 2;
        std::memcpy(ignored.Text + used, cut, std::strlen(cut) + 1);
        ignored.Cut = true;
        return;
    }
    char* out = ignored.Text + used;
    if (used) {
        *out++ = ',';
        *out++ = ' ';
    }
    *out++ = '"';
    std::memcpy(out, word.data(), word.size());
    out += word.size();
    *out++ = '"';
    *out = '\0';
}

}  // namespace

LibrarySettings Apply_Options(LibrarySettings settings, const char* options,
                              IgnoredWords* ignored) {
    if (options == nullptr) return settings;
    std::string_view rest(options);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = Trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (word.empty()) continue;
        if (!Apply_Word(settings, word) && ignored) Add_Ignored(*ignored, word);
    }
    return settings;
}

LibrarySettings Settings_From_Environment(LibrarySettings defaults) {
    defaults.Receive = Receive_Mode_From_Environment(defaults.Receive);
    IgnoredWords ignored;
    const LibrarySettings s = Apply_Options(defaults, std::getenv(kOptionsSetting), &ignored);
    // Each Library made in the process reads the same words: they are named once.
    static std::atomic<bool> named{false};
    if (ignored.Count > 0 && !named.exchange(true))
        std::fprintf(stderr,
                     "qvreader: %s: ignored %s (known: receive=frame|interval, "
                     "t1-apdu=as-is|with-le, ifsd=1..254, resync=always|error)\n",
                     kOptionsSetting, ignored.Text);
    return s;
}

}  // namespace qv
