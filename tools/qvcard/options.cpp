#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace qvcard {

namespace {

constexpr const char* kUsage =
    "usage: qvcard [options] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  atr              power the card up and show its ATR, decoded\n"
    "  apdu HEX...      power up, send each APDU (hex, spaces or colons allowed inside one\n"
    "                   argument), show the response and the status word\n"
    "  script FILE|-    power up, send one APDU a line; '#' starts a comment; an expected\n"
    "                   status word may follow the APDU after '->' (e.g. 00A40000 -> 9000,\n"
    "                   x matches any digit: 61xx); stops at the first mismatch\n"
    "  status           is a card in the slot?\n"
    "  info             the reader's information reply\n"
    "  off              power the card down\n"
    "  demo             a tour on the built-in emulator: open, T=0 card, T=1 card, close\n"
    "\n"
    "Options:\n"
    "  --port N         0-4 serial (0 and 1 COM1, 2-4 COM2-COM4), 5 and up USB (default 1);\n"
    "                   COM1-COM4 name the serial ports\n"
    "  --slot N         0 the first slot (card type 1), other values the second (default 0)\n"
    "  --trace          show every frame on the wire\n"
    "  --get-response   follow 61xx with GET RESPONSE and 6Cxx with the corrected Le\n"
    "  --sim[=CARD]     run the built-in reader emulator and use it as COM1; CARD (t0, t1,\n"
    "                   memory:ID with the identification bytes in hex such as A2131091,\n"
    "                   none) goes into the selected slot\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n";

std::optional<int> Parse_Int(const std::string& s) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return std::nullopt;
    return static_cast<int>(v);
}

// A port number, or a serial port's name (COM1 to COM4, in any case), which is its number.
std::optional<int> Parse_Port(const std::string& s) {
    if (s.size() == 4 && (s[0] | 0x20) == 'c' && (s[1] | 0x20) == 'o' && (s[2] | 0x20) == 'm' &&
        s[3] >= '1' && s[3] <= '4')
        return s[3] - '0';
    const std::optional<int> n = Parse_Int(s);
    if (!n || *n < 0) return std::nullopt;
    return n;
}

}  // namespace

int Usage_Error(const std::string& what) {
    std::fprintf(stderr, "qvcard: %s\nTry 'qvcard --help'.\n", what.c_str());
    return 2;
}

int Parse_Options(int argc, char** argv, Options* o) {
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto value = [&]() -> std::optional<int> {
            if (i + 1 >= words.size()) return std::nullopt;
            return Parse_Int(words[++i]);
        };
        if (w == "--help" || w == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(Devices_Help(), stdout);
            return 0;
        } else if (w == "--version") {
            std::printf("qvcard %s\n", QVREADER_VERSION);
            return 0;
        } else if (w == "--port") {
            const std::optional<int> v =
                i + 1 < words.size() ? Parse_Port(words[++i]) : std::nullopt;
            if (!v) return Usage_Error("--port needs a number from 0 up, or COM1 to COM4");
            o->port = *v;
        } else if (w == "--slot") {
            const std::optional<int> v = value();
            if (!v) return Usage_Error("--slot needs a number");
            o->slot = *v;
        } else if (w == "--trace") {
            o->trace = true;
        } else if (w == "--get-response") {
            o->getResponse = true;
        } else if (w == "--sim") {
            o->sim = true;
        } else if (w.rfind("--sim=", 0) == 0) {
            o->sim = true;
            o->simCard = w.substr(6);
        } else if (w.size() > 1 && w[0] == '-' && w != "-") {
            return Usage_Error("unknown option " + w);
        } else if (o->command.empty()) {
            o->command = w;
        } else {
            o->args.push_back(w);
        }
    }
    static const char* kCommands[] = {"atr", "apdu", "script", "status", "info", "off", "demo"};
    bool known = false;
    for (const char* c : kCommands)
        known = known || o->command == c;
    if (o->command.empty()) return Usage_Error("no command given");
    if (!known) return Usage_Error("unknown command " + o->command);
    if (o->command == "demo") o->sim = true;
    if (o->command == "apdu") {
        if (o->args.empty()) return Usage_Error("apdu needs at least one APDU in hex");
        for (const std::string& a : o->args) {
            const std::optional<Bytes> b = qv::sim::ParseHex(a);
            if (!b || b->size() < 4) return Usage_Error("not an APDU: " + a);
            o->apdus.push_back(*b);
        }
    }
    return -1;
}

}  // namespace qvcard
