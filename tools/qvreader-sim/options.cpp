/*
 * Turns the command line into an Options record and holds the help text that describes it.
 * ParseOptions walks the arguments once, left to right, checking each value as it is read and
 * writing it straight into the record. Rules that span several options wait until the walk is
 * over, so the order of the arguments does not matter to them. The first problem ends the parse
 * with a message in *error and false, and the record is then only partly filled.
 */
#include "options.h"

#include <charconv>
#include <cstring>

#include "atr.h"
#include "card_profile.h"

namespace qv::simtool {

namespace {
using qv::emu::CardProfile;

// A reader that waits longer than a minute for its card is a hang by another name.
constexpr std::uint64_t kMaxViccWaitMs = 60'000;

// Accepts plain decimal digits that fill the whole string: "12x" stops the conversion at the x,
// short of end, and is refused, as are an empty string, a sign, a space and a number beyond 64
// bits. After a refusal *v may already be changed ("12x" leaves 12), so callers use it only on
// true.
bool Number(const char* s, std::uint64_t* v) {
    const char* end = s + std::strlen(s);
    auto [p, ec] = std::from_chars(s, end, *v);
    return *s && ec == std::errc() && p == end;
}
}  // namespace

std::string HelpText() {
    std::string h =
        "usage: qvreader-sim (--serial PATH | --usb PATH) [options]\n"
        "       qvreader-sim (--serial PATH | --usb PATH) --replay FILE [--timing recorded|fast]\n"
        "                    [--replay-lenient] [--trace]\n"
        "\n"
        "Stands in for the card reader and its cards, so that the library, qvcard and the\n"
        "PC/SC driver can be run without hardware.\n"
        "\n"
        "  --serial PATH   make a pseudo-terminal in raw mode and a symbolic link to it at PATH\n"
        "                  (QVREADER_COM1=PATH reaches it). The reader hears only bytes sent\n"
        "                  at its own line rate and answers at that rate, paced at 10 bits a\n"
        "                  byte; a host's frame counts as heard when its last byte would have\n"
        "                  arrived at that rate, however fast the pseudo-terminal passed it.\n"
        "  --usb PATH      listen on a packet socket at PATH (QVREADER_USB0=PATH); frames travel\n"
        "                  in packets [count][count bytes][00 last | FF more], 38 bytes at most,\n"
        "                  one packet per 1 ms frame each way, as a full-speed device polled\n"
        "                  every frame moves them.\n"
        "  --card1 SPEC    what slot 1 holds (default t0); addressed by card type 1\n"
        "                  (qvcard --slot 1)\n"
        "  --card2 SPEC    what slot 2 holds (default t1); addressed by any other card type\n"
        "                  (qvcard --slot 2)\n"
        "                  SPEC: t0 | t1 | none | memory:ID | vicc[:PORT] | pcsc[:READER],\n"
        "                  where ID is the card's identification in hex (A2131091, 92231091,\n"
        "                  2CAA55A0, 2CAA55A1, 8603, 6935, 313A, 7156, 7255) or 'unknown'\n"
        "                  vicc[:PORT]: the card is a vicc process (vsmartcard's virtual card)\n"
        "                  that connects to 127.0.0.1:PORT, as it connects to vpcd: start it as\n"
        "                  'vicc -P PORT' (Debian's vicc 3.3: tests/vicc/run_vicc.py -P PORT).\n"
        "                  PORT defaults to 35963 for slot 1 and 35964 for slot 2; 0 takes a\n"
        "                  free one, named on standard error. The slot is empty until vicc\n"
        "                  connects, and again when it goes. Every APDU the card\n"
        "                  receives (a T=0 command, or what a T=1 chain carried) goes to vicc as\n"
        "                  it is, and vicc's answer comes back as it is. The slot speaks the\n"
        "                  protocol its ATR names: vicc's own ATR, or the one --atr1/--atr2\n"
        "                  gives (vicc's ISO 7816 card names T=1; 3B9511400A51562D5430 is a T=0\n"
        "                  ATR)\n"
        "                  pcsc[:READER]: the card is the card in a PC/SC reader that pcscd\n"
        "                  serves, reached through libpcsclite: the reader of that name (or the\n"
        "                  first whose name holds READER; the first reader pcscd lists when none\n"
        "                  is given). Its ATR is the slot's ATR (--atr1/--atr2 stand over it),\n"
        "                  every APDU the slot receives is transmitted to it as it is, a power-up\n"
        "                  resets it and a power-down unpowers it; the slot is empty while that\n"
        "                  reader holds no card\n"
        "  --atr1 HEX      the ATR of the processor card in slot 1 (at most 33 bytes)\n"
        "  --atr2 HEX      the same for slot 2\n"
        "  --vicc-wait MS  how long the reader waits for an answer of vicc (default 1000, at\n"
        "                  most 60000). A vicc that takes longer is a mute card: the power-up\n"
        "                  is refused with 6F 00, a command gets the report 70 07, and that\n"
        "                  vicc is let go\n"
        "  --baud N        the reader's line rate at start (default 9600): 4800 9600 14400 19200\n"
        "                  28800 38400 57600 115200\n"
        "  --layout four|two  where memory-card identification bytes stand: the four-byte\n"
        "                  field first (default) or the two-byte field first; the reader\n"
        "                  information reply says which\n"
        "  --status-slot last|main  the slot the card status speaks for, since the command\n"
        "                  names none: the slot last asked to power up (default; slot 1\n"
        "                  before any), or the main slot, slot 1, whatever was powered up\n"
        "  --card-delay MS a card's processing time (default 4)\n"
        "  --wtx-delay MS  how late a card answers after asking for WTX (default: the time it\n"
        "                  asked for, 2^value x 100 ms)\n"
        "  --seed N        seed of the cards' challenge generator (default 1)\n"
        "  --strict        the T=1 cards read each APDU's case strictly: UPDATE BINARY, VERIFY\n"
        "                  and SELECT with P2 0C (commands that return no data) arriving with\n"
        "                  an Le are refused with 67 00, as a strict card refuses them\n"
        "  --fault SPEC    a fault or card request for a window of frames; may be repeated\n"
        "                  SPEC: KIND[=VALUE][@FIRST[:COUNT]]: frames are counted from 1 as the\n"
        "                  reader hears them; no '@' is every frame, '@K' frame K alone, '@K:N'\n"
        "                  N frames from K, '@K:0' every frame from K on. KIND:\n";
    // The text is cut in two here because the fault kinds come from the emulator itself; they
    // continue the "KIND:" line that ends the first half.
    h += qv::emu::FaultHelp();
    h += "  --replay FILE   play the reader's side of a recording (qvcard --record FILE,\n"
         "                  QVREADER_RECORD=FILE) instead of emulating a reader: each frame the\n"
         "                  host sends must be the next one recorded, and is answered with what\n"
         "                  came back after it. The first frame that differs ends the run with\n"
         "                  its line, both frames and what differs (exit status 3); the run ends\n"
         "                  with 0 when every recorded frame came, 4 when it was ended before\n"
         "                  (SIGTERM). A recording of a USB reader is replayed with --usb\n"
         "  --timing recorded|fast  replies at their recorded distance from the host's frame\n"
         "                  (default), or at once; either way at the line's pace\n"
         "  --replay-lenient  only the order of frames is kept: each host frame gets the\n"
         "                  replies of the next recorded one, a difference is said and played on\n"
         "  --trace         every frame heard and every burst sent, to standard error\n"
         "  --help          this text\n"
         "  -V, --version   the version\n"
         "\n"
         "While it runs: SIGUSR1 takes the card out of slot 1 or puts it back, SIGUSR2 the same\n"
         "for slot 2 (e.g. kill -USR1 PID). SIGINT or SIGTERM end it; it removes its link or\n"
         "socket, and only its own. While it runs, PATH.lock beside the path holds its pid,\n"
         "and a second emulator on the same path is refused.\n"
         "\n"
         "The processor cards carry one application: MF 3F00 (EF 2F01), DF 7F10 with AID\n"
         "F0 51 56 53 49 4D 01 holding EF 0101 (16 bytes, read-only) and EF 0102 (300 bytes,\n"
         "updatable). Commands: SELECT (A4), READ BINARY (B0), UPDATE BINARY (D6), GET CHALLENGE\n"
         "(84), GET RESPONSE (C0, T=0), and ECHO (EE): 00 EE 00 00 Le returns Le pattern bytes\n"
         "(byte i = i), with data it returns the data cut to Le; an Le of 00 is 256, as for\n"
         "every command. 00 EE 01 nn Le holds exactly nn bytes and answers another Le with\n"
         "6C nn. The T=0 card answers case 4 with 61 xx.\n"
         "\n"
         "Reader reports: 70 02 no card, 70 03 card not powered or a memory card, 70 07 no\n"
         "block (T=1) or a vicc card that gave no answer, 6F 00 the card does not answer the\n"
         "power-up asked for.\n";
    return h;
}

// Expects a record that still holds its defaults, since options that are absent leave their fields
// alone. When an option is repeated the last one stands, except --fault, which adds up.
bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    // Moves i onto the value, so the loop does not read it again as an option. The value is taken
    // whatever it looks like: "--serial --trace" makes "--trace" the path.
    auto need = [&](int& i, const char* name) -> const char* {
        if (i + 1 >= argc) {
            *error = std::string(name) + " needs a value";
            return nullptr;
        }
        return argv[++i];
    };
    // An explicit "--timing recorded" leaves the same value as the default, so the record alone
    // could not tell that the option was given; the check after the loop needs to know.
    bool timingGiven = false, lenientGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = nullptr;
        // The options that shape the emulated reader and so cannot go with --replay. A new one of
        // that sort must be listed here too, or it would be accepted beside --replay and have no
        // effect. --trace is left out because it serves both modes.
        const bool configures = a == "--card1" || a == "--card2" || a == "--atr1" ||
                                a == "--atr2" || a == "--fault" || a == "--layout" ||
                                a == "--baud" || a == "--card-delay" || a == "--wtx-delay" ||
                                a == "--seed" || a == "--vicc-wait" || a == "--strict" ||
                                a == "--status-slot";
        // Only the first is kept, as the name to give in the message should --replay be present as
        // well.
        if (configures && o->emulatorOption.empty()) o->emulatorOption = a;
        if (a == "--help" || a == "-h") {
            // The loop goes on after --help and --version, so a bad option later on the same line
            // is still reported as an error.
            o->help = true;
        } else if (a == "--version" || a == "-V") {
            o->version = true;
        } else if (a == "--trace") {
            o->trace = true;
        } else if (a == "--strict") {
            o->strict = true;
        } else if (a == "--replay") {
            if (!(v = need(i, a.c_str()))) return false;
            // An empty path means "no replay" everywhere else, so an empty value would quietly
            // start the emulator instead.
            if (!*v) {
                *error = "--replay needs a recording's file";
                return false;
            }
            o->replayPath = v;
        } else if (a == "--timing") {
            if (!(v = need(i, a.c_str()))) return false;
            const std::string t = v;
            if (t != "recorded" && t != "fast") {
                *error = "--timing: recorded or fast, not " + t;
                return false;
            }
            o->replay.timing = t == "fast" ? qv::emu::ReplayTiming::Fast : qv::emu::ReplayTiming::Recorded;
            timingGiven = true;
        } else if (a == "--replay-lenient") {
            o->replay.lenient = true;
            lenientGiven = true;
        } else if (a == "--serial" || a == "--usb") {
            if (!(v = need(i, a.c_str()))) return false;
            (a == "--serial" ? o->serialPath : o->usbPath) = v;
        } else if (a == "--card1" || a == "--card2") {
            if (!(v = need(i, a.c_str()))) return false;
            const int index = a == "--card1" ? 0 : 1;
            // Both are cleared first so that the last --card for a slot wins outright: "--card1
            // vicc --card1 t0" must not leave a vicc waiting behind an emulated card.
            o->vicc[index] = {};
            o->pcsc[index] = {};
            // The character after the word must end the string or be a colon; anything longer,
            // such as "pcscx", goes on to the card profile parser below.
            if (std::strncmp(v, "pcsc", 4) == 0 && (v[4] == 0 || v[4] == ':')) {
                if (v[4] == ':' && v[5] == 0) {
                    *error = a + ": pcsc:READER needs a reader's name (or pcsc alone for the first)";
                    return false;
                }
                // A bare "pcsc" is stored as used with an empty reader name, which stands for the
                // first reader; "pcsc:" with nothing after it was refused above.
                o->pcsc[index] = {true, v[4] == ':' ? std::string(v + 5) : std::string()};
                CardProfile& slot = o->firmware.cards[index];
                // The profile is replaced whole but takes over the slot's ATR, so --atr1 works
                // before --card1 as well as after it.
                slot = CardProfile{qv::emu::CardKind::External, slot.atr, {}};
                continue;
            }
            if (std::strncmp(v, "vicc", 4) == 0 && (v[4] == 0 || v[4] == ':')) {
                // The default port depends on the slot: index 0 gets kFirstPort and index 1 the
                // one after it. Number overwrites it only when a colon follows, and "vicc:" with
                // no digits is refused there as an empty number.
                std::uint64_t port = ViccCard::kFirstPort + static_cast<std::uint64_t>(index);
                if (v[4] == ':' && (!Number(v + 5, &port) || port > 65535)) {
                    *error = a + ": vicc:PORT needs a port from 0 to 65535: " + v;
                    return false;
                }
                // The cast loses nothing, as a port above 65535 has been refused.
                o->vicc[index] = {true, static_cast<std::uint16_t>(port)};
                CardProfile& slot = o->firmware.cards[index];
                slot = CardProfile{qv::emu::CardKind::External, slot.atr, {}};
                continue;
            }
            auto profile = qv::emu::ParseCardProfile(v);
            if (!profile) {
                *error = a + ": not a card: " + v;
                return false;
            }
            CardProfile& slot = o->firmware.cards[index];
            // The slot's ATR takes the place of whatever the parsed profile carries, for the same
            // reason as in the two branches above: the order of --card and --atr is free.
            profile->atr = slot.atr;
            slot = *profile;
        } else if (a == "--atr1" || a == "--atr2") {
            if (!(v = need(i, a.c_str()))) return false;
            auto atr = qv::emu::ParseHex(v);
            // Three refusals share one message: text that is not hex, no bytes at all, and more
            // than kMaxAtr bytes.
            if (!atr || atr->empty() || atr->size() > qv::emu::kMaxAtr) {
                *error = a + ": an ATR is 1 to 33 bytes in hex: " + v;
                return false;
            }
            // Only the ATR is written; the kind of card in the slot stays as it is, whether it was
            // set already or is set later.
            o->firmware.cards[a == "--atr1" ? 0 : 1].atr = *atr;
        } else if (a == "--fault") {
            if (!(v = need(i, a.c_str()))) return false;
            auto f = qv::emu::ParseFault(v);
            if (!f) {
                *error = "--fault: not a fault: " + std::string(v) + " (see --help)";
                return false;
            }
            // Faults are collected in the order given, so several windows can be in force in one
            // run.
            o->firmware.faults.Add(*f);
        } else if (a == "--layout") {
            if (!(v = need(i, a.c_str()))) return false;
            const std::string l = v;
            if (l != "four" && l != "two") {
                *error = "--layout: four or two";
                return false;
            }
            // Only "four" and "two" get this far, so whatever is not "two" is "four".
            o->firmware.layout = l == "two" ? qv::emu::MemoryLayout::TwoByteFirst
                                            : qv::emu::MemoryLayout::FourByteFirst;
        } else if (a == "--status-slot") {
            if (!(v = need(i, a.c_str()))) return false;
            const std::string w = v;
            if (w != "last" && w != "main") {
                *error = "--status-slot: last or main";
                return false;
            }
            o->firmware.statusSlot =
                w == "main" ? qv::emu::StatusSlot::Main : qv::emu::StatusSlot::LastPoweredUp;
        } else if (a == "--baud" || a == "--card-delay" || a == "--wtx-delay" || a == "--seed" ||
                   a == "--vicc-wait") {
            if (!(v = need(i, a.c_str()))) return false;
            // The five numeric options share the parsing and its error; each branch below adds its
            // own limits or unit.
            std::uint64_t n = 0;
            if (!Number(v, &n)) {
                *error = a + ": not a number: " + v;
                return false;
            }
            if (a == "--baud") {
                bool known = false;
                // The comparison is made in 64 bits, before the cast below: 4294976896, which
                // would be cut down to 9600, matches no rate and is refused.
                for (std::uint32_t r : qv::emu::kBaudTable)
                    known = known || r == n;
                if (!known) {
                    *error = "--baud: not one of the reader's rates: " + std::string(v);
                    return false;
                }
                o->firmware.baud = static_cast<std::uint32_t>(n);
            } else if (a == "--card-delay") {
                // Milliseconds on the command line, microseconds in the firmware: 4 becomes 4000.
                o->firmware.cardDelayUs = n * 1000;
            } else if (a == "--wtx-delay") {
                o->firmware.wtxAnswerUs = n * 1000;
            } else if (a == "--vicc-wait") {
                // Zero is refused along with values above the limit, so the wait is between 1 ms
                // and one minute.
                if (n == 0 || n > kMaxViccWaitMs) {
                    *error = "--vicc-wait: from 1 to " + std::to_string(kMaxViccWaitMs) +
                             " ms: " + v;
                    return false;
                }
                o->viccWaitMs = n;
            } else {
                // What remains here is --seed. A further name in the condition above needs a
                // branch of its own, or its number would end up as the seed.
                o->firmware.seed = n;
            }
        } else {
            *error = "unknown option: " + a + " (see --help)";
            return false;
        }
    }
    // Applied after the loop because --card replaces a slot's whole profile: in "--strict --card1
    // t1" a flag set at once would be lost. Every slot gets it, whatever card it holds.
    for (CardProfile& card : o->firmware.cards)
        card.strict = o->strict;
    // Help and version need no path, so they leave before the checks that demand one.
    if (o->help || o->version) return true;
    // The defaults differ, but a given port can meet one: "--card1 vicc:35964 --card2 vicc" puts
    // both slots on 35964. Port 0 is exempt, since each slot then gets a free port of its own.
    if (o->vicc[0].used && o->vicc[1].used && o->vicc[0].port == o->vicc[1].port &&
        o->vicc[0].port != 0) {
        *error = "--card1 and --card2: two vicc slots on one port " +
                 std::to_string(o->vicc[0].port);
        return false;
    }
    // The two are equal when both paths are empty or both are given, so one test refuses both
    // cases. A path given as an empty string counts as not given.
    if (o->serialPath.empty() == o->usbPath.empty()) {
        *error = "give exactly one of --serial PATH and --usb PATH (see --help)";
        return false;
    }
    // Without a recording these two would do nothing, so they are refused rather than ignored.
    // When both were given, the message names --timing.
    if (o->replayPath.empty() && (timingGiven || lenientGiven)) {
        *error = std::string(timingGiven ? "--timing" : "--replay-lenient") +
                 " goes with --replay FILE (see --help)";
        return false;
    }
    // Checked after the loop so that it holds whichever side of --replay the other option stands
    // on.
    if (!o->replayPath.empty() && !o->emulatorOption.empty()) {
        *error = "--replay plays the recording's reader and cards; " + o->emulatorOption +
                 " configures the emulated ones and cannot go with it";
        return false;
    }
    return true;
}

}  // namespace qv::simtool
