// qvcard: read a card's ATR, send APDUs, run APDU scripts and watch the frames on the wire, on a
// reader or on the emulator.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atr_text.h"
#include "card/card.h"
#include "hex.h"
#include "interface/interface.h"
#include "link/link.h"
#include "os/posix/device_names.h"
#include "os/posix/posix_os.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"
#include "status_words.h"
#include "trace_os.h"

#include "card_app_layout.h"
#include "embedded_reader.h"
#include "firmware.h"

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
    "  --port N         0-4 serial (0 and 1 COM1, 2-4 COM2-COM4), 5 and up USB (default 1)\n"
    "  --slot N         0 the first slot (card type 1), other values the second (default 0)\n"
    "  --trace          show every frame on the wire\n"
    "  --get-response   follow 61xx with GET RESPONSE and 6Cxx with the corrected Le\n"
    "  --sim[=CARD]     run the built-in reader emulator and use it as COM1; CARD (t0, t1,\n"
    "                   memory:NAME, none) goes into the selected slot\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Devices: COM1-COM4 are QVREADER_COM1-QVREADER_COM4 (default /dev/ttyS0-3), the USB\n"
    "reader QVREADER_USB0 (default /run/qvreader/usb0). Exit status: 0 success, 1 failure,\n"
    "2 bad usage.\n";

struct Options {
    int port = 1;
    int slot = 0;
    bool trace = false;
    bool getResponse = false;
    bool sim = false;
    std::string simCard;
    std::string command;
    std::vector<std::string> args;
    std::vector<Bytes> apdus;  // the apdu command's arguments, read before any reader is opened
};

int Usage_Error(const std::string& what) {
    std::fprintf(stderr, "qvcard: %s\nTry 'qvcard --help'.\n", what.c_str());
    return 2;
}

std::optional<int> Parse_Int(const std::string& s) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return std::nullopt;
    return static_cast<int>(v);
}

// A result code with its meaning, as the public header gives it.
std::string Result(std::int32_t code) {
    return std::to_string(code) + " (" + QV_Result_Text(code) + ")";
}

class Session {
  public:
    explicit Session(const Options& o) : options_(o), trace_(qv::NativeOs(), stdout), lib_(trace_) {
        trace_.Enable(o.trace);
        trace_.SetUsb(o.port >= 5);
    }

    ~Session() {
        if (opened_) qv::CloseCom(lib_);
    }

    bool Open() {
        const std::int32_t r = qv::InitCom(lib_, options_.port, 0);
        if (r != 0) {
            std::fprintf(stderr, "qvcard: cannot open the reader on port %d: %s\n", options_.port,
                         Result(r).c_str());
            Explain_Device();
            return false;
        }
        opened_ = true;
        qv::Set_IFD(lib_, options_.slot);
        return true;
    }

    // Powers the card up; prints the ATR line (decoded when `describe`).
    bool Power_Up(bool describe) {
        std::uint8_t answer[64] = {};
        std::int32_t length = 0;
        const std::int32_t r = qv::ICC_Power_Up(lib_, answer, &length);
        if (r != 0) {
            std::fprintf(stderr, "qvcard: power-up failed: %s\n", Result(r).c_str());
            if (length > 0)
                std::fprintf(stderr, "reader answered: %s\n",
                             qv::sim::ToHex(answer, length).c_str());
            return false;
        }
        const qv::ReaderState& rs = lib_.rs;
        if (rs.PowerUpMode == 2) {
            std::printf("Memory card: code %02X, %s\n", rs.MemoryCardCode,
                        Memory_Card_Family(rs.MemoryCardCode));
            std::printf("Identification reply: %s\n",
                        qv::sim::ToHex(rs.AtrBuffer, rs.AtrLength).c_str());
            return true;
        }
        // The reader's answer is the ATR followed by its own two status bytes.
        const std::size_t atrLength = length >= 2 ? static_cast<std::size_t>(length) - 2 : 0;
        const Bytes atr(answer, answer + atrLength);
        const unsigned protocol = Protocol();
        trace_.SetT1(protocol != 0);
        if (describe) {
            std::fputs(Describe_Atr(atr, protocol, rs).c_str(), stdout);
        } else {
            std::printf("ATR: %s (T=%u)\n", qv::sim::ToHex(atr).c_str(), protocol);
        }
        return true;
    }

    // Sends one APDU and prints what came back; the status word, or nullopt on failure.
    std::optional<std::uint16_t> Send(const Bytes& apdu, Bytes* data = nullptr) {
        Bytes command = apdu;
        for (int follow = 0;; ++follow) {
            std::uint8_t response[600] = {};
            std::int32_t length = 0;
            std::printf("> %s\n", qv::sim::ToHex(command).c_str());
            const std::int32_t r = qv::Exchange_APDU(
                lib_, command.data(), static_cast<std::int32_t>(command.size()), response, &length);
            if (r != 0 && r != 255) {
                std::fprintf(stderr, "qvcard: exchange failed: %s\n", Result(r).c_str());
                return std::nullopt;
            }
            if (length < 2) {
                std::fprintf(stderr, "qvcard: the response has no status word (%d bytes)\n",
                             length);
                return std::nullopt;
            }
            const std::uint8_t sw1 = response[length - 2], sw2 = response[length - 1];
            if (length > 2) std::printf("< %s\n", qv::sim::ToHex(response, length - 2).c_str());
            std::printf("< SW %02X %02X: %s%s\n", sw1, sw2, Status_Word_Text(sw1, sw2).c_str(),
                        r == 255 ? " (reported by the reader)" : "");
            if (data) data->insert(data->end(), response, response + length - 2);
            if (!options_.getResponse || follow >= 8)
                return static_cast<std::uint16_t>(sw1 << 8 | sw2);
            if (sw1 == 0x61) {
                command = {apdu[0], 0xC0, 0x00, 0x00, sw2};
            } else if (sw1 == 0x6C && command.size() >= 5) {
                command.back() = sw2;
                if (command.size() == 4) command.push_back(sw2);
            } else {
                return static_cast<std::uint16_t>(sw1 << 8 | sw2);
            }
        }
    }

    qv::Library& Lib() { return lib_; }
    TraceOs& Trace() { return trace_; }

  private:
    unsigned Protocol() {
        const qv::PortSlot* s = lib_.CurrentSlot();
        if (!s) return 0;
        return lib_.rs.IfdSelect == 0 ? s->UseT1Type1 : s->UseT1Type14;
    }

    void Explain_Device() {
        const int slot = options_.port >= 5 ? 5 : (options_.port <= 1 ? 1 : options_.port);
        const qv::PortDirectoryEntry& e = qv::kPortDirectory[slot - 1];
        qv::posix::DevicePath device;
        if (!qv::posix::ResolveDeviceName(e.DevicePath, &device)) return;
        const std::string setting =
            slot >= 5 ? "QVREADER_USB0" : "QVREADER_COM" + std::to_string(slot);
        std::fprintf(stderr, "qvcard: %s is the device %s (set %s to change it)\n", e.PortName,
                     device.Path.c_str(), setting.c_str());
    }

    Options options_;
    TraceOs trace_;
    qv::Library lib_;
    bool opened_ = false;
};

int Command_Atr(Session& s) {
    return s.Power_Up(true) ? 0 : 1;
}

int Command_Apdu(Session& s, const std::vector<Bytes>& apdus) {
    if (!s.Power_Up(false)) return 1;
    for (const Bytes& apdu : apdus)
        if (!s.Send(apdu)) return 1;
    return 0;
}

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
    if (r != 0) {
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
    if (r != 0) {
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
    if (r != 0) {
        std::fprintf(stderr, "qvcard: power-down failed: %s\n", Result(r).c_str());
        return 1;
    }
    std::printf("card powered down\n");
    return 0;
}

int Command_Demo(Session& s) {
    namespace app = qv::emu::app;
    std::printf("== Reader opened on COM1 (the built-in emulator); line at %u baud\n",
                s.Lib().rs.CurrentBaud);
    std::printf("\n== Slot 1: a T=0 card\n");
    qv::Set_IFD(s.Lib(), 0);
    if (!s.Power_Up(true)) return 1;
    Bytes select{0x00, app::kInsSelect, app::kSelectByAid, 0x00, sizeof app::kAid};
    select.insert(select.end(), std::begin(app::kAid), std::end(app::kAid));
    const Bytes selectEf{0x00, app::kInsSelect,       app::kSelectEfInDf,     app::kSelectNoData,
                         0x02, app::kEfIdentity >> 8, app::kEfIdentity & 0xFF};
    const Bytes read{0x00, app::kInsReadBinary, 0x00, 0x00, app::kEfIdentitySize};
    const Bytes challenge{0x00, app::kInsGetChallenge, 0x00, 0x00, 0x08};
    for (const Bytes& apdu : {select, selectEf, read, challenge})
        if (s.Send(apdu) != 0x9000) return 1;

    std::printf("\n== Slot 2: a T=1 card; a 255-byte echo travels in chained blocks both ways\n");
    qv::Set_IFD(s.Lib(), 1);
    if (!s.Power_Up(true)) return 1;
    Bytes echo{0x00, app::kInsEcho, app::kEchoMirror, 0x00, 0xFF};
    for (int i = 0; i < 255; ++i)
        echo.push_back(static_cast<std::uint8_t>(255 - i));
    echo.push_back(0xFF);
    Bytes data;
    if (s.Send(echo, &data) != 0x9000) return 1;
    if (data != Bytes(echo.begin() + 5, echo.end() - 1)) {
        std::fprintf(stderr, "qvcard: the echo came back different\n");
        return 1;
    }
    std::printf("echo: %zu bytes sent, the same %zu bytes back\n", data.size(), data.size());

    std::printf("\n== Card presence and power-down\n");
    if (Command_Status(s) != 0 || Command_Off(s) != 0) return 1;
    std::printf("\n== Closing the reader\n");
    return 0;
}

int Run(const Options& o) {
    std::unique_ptr<EmbeddedReader> reader;
    std::string windir;
    if (o.sim) {
        qv::emu::FirmwareConfig config;
        if (!o.simCard.empty()) {
            const std::optional<qv::emu::CardSpec> card = qv::emu::ParseCardSpec(o.simCard);
            if (!card) return Usage_Error("unknown card for --sim: " + o.simCard);
            config.cards[o.slot == 0 ? 0 : 1] = *card;
        }
        reader = std::make_unique<EmbeddedReader>();
        std::string path, error;
        if (!reader->Start(config, &path, &error)) {
            std::fprintf(stderr, "qvcard: %s\n", error.c_str());
            return 1;
        }
        ::setenv("QVREADER_COM1", path.c_str(), 1);
        // The emulator starts at 9600 every time: keep its speed settings away from the user's.
        if (!std::getenv("QVREADER_WINDIR")) {
            char tmpl[] = "/tmp/qvcard-XXXXXX";
            if (::mkdtemp(tmpl)) {
                windir = tmpl;
                ::setenv("QVREADER_WINDIR", windir.c_str(), 1);
            }
        }
    }
    int status = 1;
    {
        Options opened = o;
        if (o.sim) opened.port = 1;
        Session s(opened);
        if (s.Open()) {
            if (o.command == "atr")
                status = Command_Atr(s);
            else if (o.command == "apdu")
                status = Command_Apdu(s, o.apdus);
            else if (o.command == "script")
                status = Command_Script(s, o.args);
            else if (o.command == "status")
                status = Command_Status(s);
            else if (o.command == "info")
                status = Command_Info(s);
            else if (o.command == "off")
                status = Command_Off(s);
            else if (o.command == "demo")
                status = Command_Demo(s);
        }
    }
    if (reader) reader->Stop();
    if (!windir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(windir, ec);
    }
    return status;
}

}  // namespace

}  // namespace qvcard

int main(int argc, char** argv) {
    using namespace qvcard;
    Options o;
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        auto value = [&](const char* name) -> std::optional<int> {
            if (i + 1 >= words.size()) return std::nullopt;
            (void)name;
            return Parse_Int(words[++i]);
        };
        if (w == "--help" || w == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (w == "--version") {
            std::printf("qvcard %s\n", QVREADER_VERSION);
            return 0;
        } else if (w == "--port") {
            const std::optional<int> v = value("--port");
            if (!v || *v < 0) return Usage_Error("--port needs a number from 0 up");
            o.port = *v;
        } else if (w == "--slot") {
            const std::optional<int> v = value("--slot");
            if (!v) return Usage_Error("--slot needs a number");
            o.slot = *v;
        } else if (w == "--trace") {
            o.trace = true;
        } else if (w == "--get-response") {
            o.getResponse = true;
        } else if (w == "--sim") {
            o.sim = true;
        } else if (w.rfind("--sim=", 0) == 0) {
            o.sim = true;
            o.simCard = w.substr(6);
        } else if (w.size() > 1 && w[0] == '-' && w != "-") {
            return Usage_Error("unknown option " + w);
        } else if (o.command.empty()) {
            o.command = w;
        } else {
            o.args.push_back(w);
        }
    }
    static const char* kCommands[] = {"atr", "apdu", "script", "status", "info", "off", "demo"};
    bool known = false;
    for (const char* c : kCommands)
        known = known || o.command == c;
    if (o.command.empty()) return Usage_Error("no command given");
    if (!known) return Usage_Error("unknown command " + o.command);
    if (o.command == "demo") o.sim = true;
    if (o.command == "apdu") {
        if (o.args.empty()) return Usage_Error("apdu needs at least one APDU in hex");
        for (const std::string& a : o.args) {
            const std::optional<Bytes> b = qv::sim::ParseHex(a);
            if (!b || b->size() < 4) return Usage_Error("not an APDU: " + a);
            o.apdus.push_back(*b);
        }
    }
    return Run(o);
}
