/*
 * Turns the command line into an Options, or into an exit status when the run ends here.
 * Parse_Options walks the words once: an option is looked up in Option_Table and its apply
 * function writes into the Options, while the other words become the command and its arguments.
 * Combinations are checked after that, because options may stand before or after the command and a
 * conflict shows only when all are known. A mistake goes through Usage_Error, which prints it and
 * yields 2.
 */
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apdu_text.h"
#include "output.h"
#include "platform.h"
#include "reader_backend.h"

namespace qvcard {

namespace {

// Parse_Options prints this, then Devices_Help and kExitStatus, so it ends with a blank line. The
// names in it are plain text: a new row in Option_Table or kCommands does not appear here by
// itself.
constexpr const char* kUsage =
    "usage: qvcard [options] COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  atr              power the card up and show its ATR, decoded\n"
    "  apdu HEX...      power up, send each APDU (hex, spaces or colons allowed between\n"
    "                   bytes), show the response and the status word\n"
    "  script FILE|-    run a script (- for standard input): one APDU a line, optionally\n"
    "                   followed by '-> SW' with the status word expected (x for any digit:\n"
    "                   61xx); 'reset' powers the card up again; atr, status, off, info,\n"
    "                   'slot 1|2', 'trace on|off' and 'get-response on|off' as the commands\n"
    "                   and options of those names; '#' starts a comment; 'exit' ends it.\n"
    "                   Every bad line is told, then nothing is sent. The card is powered\n"
    "                   up before the first APDU. Stops at the first failure or mismatch\n"
    "  shell            the script language typed at a prompt, with line editing,\n"
    "                   history (up and down arrows) and Tab completion, on one open\n"
    "                   reader; Ctrl-D ends it\n"
    "  status           is a card in the slot? (powers the slot's card up first, so that\n"
    "                   the reader's answer is about that slot); exit status 0 with a card,\n"
    "                   3 without\n"
    "  info             the reader's information reply\n"
    "  off              power the card down\n"
    "  watch            each card put in or taken out of the slot, with its ATR, as it\n"
    "                   happens, until Ctrl-C (with --pcsc and no READER: of every PC/SC\n"
    "                   reader)\n"
    "  list             each port with its device and whether a reader answers there, and\n"
    "                   the PC/SC readers pcscd knows\n"
    "  demo             a tour on the built-in emulator: open, T=0 card, T=1 card, close\n"
    "\n"
    "Options (--opt VALUE and --opt=VALUE are the same):\n"
    "  --port N         1-4 the serial ports COM1-COM4 (or their names), 5 the USB reader\n"
    "                   (default 1)\n"
    "  --device PATH    the device of this run for the port: a tty for COM1-COM4, the\n"
    "                   reader's socket for 5 (instead of QVREADER_COM1..4 / QVREADER_USB0)\n"
    "  --slot N         1 or 2, the reader's slot (default 1)\n"
    "  --trace          show every frame on the wire\n"
    "  --get-response   follow 61xx with GET RESPONSE and 6Cxx with the corrected Le\n"
    "  --sim[=CARD]     run the built-in reader emulator and use it as COM1; CARD (t0, t1,\n"
    "                   memory:ID with the identification bytes in hex such as A2131091,\n"
    "                   none) goes into the selected slot (by default slot 1 holds a T=0\n"
    "                   card, slot 2 a T=1 card)\n"
    "  --receive MODE   how replies are read: frame (as soon as a frame is whole; the\n"
    "                   default) or interval (40 ms after the last byte); QVREADER_RECEIVE\n"
    "                   sets the same\n"
    "  --pcsc[=READER]  through pcscd, on any PC/SC reader: READER is its index (from 0) or\n"
    "                   its name, or a part of the name no other reader has (--pcsc READER\n"
    "                   before the command is the same); without it the first reader with a\n"
    "                   card. atr, apdu, script, shell, status, off and watch work there\n"
    "  --plain          a response on one line of hex, also on a terminal (output to a pipe\n"
    "                   always is); watch without time stamps\n"
    "  --once           watch: end after the first card put in or taken out\n"
    "  (QVREADER_OPTIONS=receive=..,t1-apdu=as-is|with-le,ifsd=1..254,resync=error|always\n"
    "   changes the library's settings; see the manual page)\n"
    "  --record FILE    record the wire into FILE (made afresh): every frame and USB\n"
    "                   packet each way with its time and the line's rate, every silence\n"
    "                   and failed read; qvreader-sim --replay FILE plays the reader's side\n"
    "                   back. QVREADER_RECORD=FILE does the same\n"
    "  -h, --help       this text\n"
    "  -V, --version    the version\n"
    "\n";

constexpr const char* kExitStatus =
    "Exit status: 0 success, 1 failure (reader, card, or a status word other than the\n"
    "script's), 2 bad usage or bad input (nothing was sent), 3 status found no card.\n";

// Accepts a decimal number from -1000000 to 1000000 that fills the text to its end: "12x" stops at
// the x and gives nullopt. The range also keeps the cast to int from losing anything.
std::optional<int> Parse_Int(const std::string& s) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    // Empty text needs its own test: strtol returns 0 for it and leaves end on the terminator,
    // which looks like a complete number.
    if (s.empty() || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return std::nullopt;
    return static_cast<int>(v);
}

// A port number, or a serial port's name (COM1 to COM4, in any case), which is its number.
std::optional<int> Parse_Port(const std::string& s) {
    // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form: 'C' is 0x43 and
    // becomes 0x63. So "COM2", "com2" and "Com2" all give 2.
    if (s.size() == 4 && (s[0] | 0x20) == 'c' && (s[1] | 0x20) == 'o' && (s[2] | 0x20) == 'm' &&
        s[3] >= '1' && s[3] <= '4')
        return s[3] - '0';
    const std::optional<int> n = Parse_Int(s);
    if (!n || *n < kFirstPort || *n > kUsbPort) return std::nullopt;
    return n;
}

// Optional: only as --opt=VALUE; Optional_Word: also the next word, when that is no option
// and no command and no command came before it.
enum class Value { None, Required, Optional, Optional_Word };

// One option: its names, whether it takes a value, and what it does with it (an error
// message, or an empty string when all is well). New options are one more row.
struct OptionSpec {
    const char* name;
    // 0 when the option has no one-letter form.
    char shortName;
    Value value;
    // The value is absent when none was given. For a Required option Parse_Options guarantees one,
    // so those rows read it without a test.
    std::function<std::string(Options&, const std::optional<std::string>&)> apply;
};

// Built at the first call and kept until the program ends, so a pointer to a row stays valid after
// the search that found it.
const std::vector<OptionSpec>& Option_Table() {
    static const std::vector<OptionSpec> table = {
        {"--port", 0, Value::Required,
         [](Options& o, const std::optional<std::string>& v) -> std::string {
             const std::optional<int> n = Parse_Port(*v);
             if (!n)
                 return "--port " + *v +
                        ": no such port; the ports are 1-4 (COM1-COM4) and 5 (the USB reader)";
             o.port = *n;
             // Kept apart from the number because port 1 is also the default: the conflict checks
             // must tell a typed "--port 1" from no --port at all.
             o.portGiven = true;
             return "";
         }},
        {"--slot", 0, Value::Required,
         [](Options& o, const std::optional<std::string>& v) -> std::string {
             const std::optional<int> n = Parse_Int(*v);
             if (!n || *n < 1 || *n > kSlots)
                 return "--slot " + *v + ": no such slot; the reader has slots 1 and 2";
             o.slot = *n;
             // Lets Pcsc_Conflict refuse a typed "--slot 1", which the number alone would not
             // show.
             o.slotGiven = true;
             return "";
         }},
        {"--device", 0, Value::Required,
         [](Options& o, const std::optional<std::string>& v) -> std::string {
             if (v->empty()) return "--device needs a path; it was given an empty one";
             o.device = *v;
             o.deviceGiven = true;
             return "";
         }},
        {"--trace", 0, Value::None,
         [](Options& o, const std::optional<std::string>&) -> std::string {
             o.trace = true;
             return "";
         }},
        {"--get-response", 0, Value::None,
         [](Options& o, const std::optional<std::string>&) -> std::string {
             o.getResponse = true;
             return "";
         }},
        {"--sim", 0, Value::Optional,
         [](Options& o, const std::optional<std::string>& v) -> std::string {
             o.sim = true;
             // A bare --sim leaves simCard alone, "--sim=t1" sets it, and "--sim=" is an error
             // rather than a silent default.
             if (v) {
                 if (v->empty()) return "--sim= needs a card: t0, t1, memory:ID or none";
                 o.simCard = *v;
             }
             return "";
         }},
        {"--pcsc", 0, Value::Optional_Word,
         [](Options& o, const std::optional<std::string>& v) -> std::string {
             o.pcsc = true;
             // The reader is kept as text; whether it is an index or a name is not decided here.
             if (v) {
                 if (v->empty()) return "--pcsc= needs a reader: its index (from 0) or its name";
                 o.pcscReader = *v;
             }
             return "";
         }},
        {"--plain", 0, Value::None,
         [](Options& o, const std::optional<std::string>&) -> std::string {
             o.plain = true;
             return "";
         }},
        {"--once", 0, Value::None,
         [](Options& o, const std::optional<std::string>&) -> std::string {
             o.once = true;
             return "";
         }},
        {"--record", 0, Value::Required,
         [](Options& o, const std::optional<std::string>& v) -> std::string {
             if (v->empty()) return "--record needs a file; it was given an empty name";
             o.record = *v;
             return "";
         }},
        {"--receive", 0, Value::Required,
         [](Options& o, const std::optional<std::string>& v) -> std::string {
             if (*v != "frame" && *v != "interval")
                 return "--receive takes frame or interval, not " + *v;
             // Stays empty when the option is not given, which Pcsc_Conflict relies on.
             o.receive = *v;
             return "";
         }},
    };
    return table;
}

// A command: its name and how many arguments it takes.
struct CommandSpec {
    const char* name;
    // Both bounds are inclusive.
    std::size_t minArgs, maxArgs;
    const char* arguments;  // what the arguments are, for the messages
};

// Stands for no practical limit: 1u << 20 is 1048576 arguments.
constexpr std::size_t kMany = 1u << 20;
constexpr CommandSpec kCommands[] = {
    {"atr", 0, 0, ""},       {"apdu", 1, kMany, "at least one APDU in hex"},
    {"script", 1, 1, "one FILE, or - for standard input"},
    {"shell", 0, 0, ""},     {"status", 0, 0, ""},
    {"info", 0, 0, ""},      {"off", 0, 0, ""},
    {"list", 0, 0, ""},      {"demo", 0, 0, ""},
    {"watch", 0, 0, ""},
};

// Lets the parser tell a reader from a command after --pcsc. A reader whose name is also a
// command's, such as "atr", has to be given as --pcsc=atr.
bool Is_Command(const std::string& word) {
    for (const CommandSpec& c : kCommands)
        if (word == c.name) return true;
    return false;
}

// What the PC/SC mode cannot go with: "" or the usage error.
std::string Pcsc_Conflict(const Options& o) {
    if (!o.pcsc) return "";
    // Asked first: in a build that has no PC/SC, advice about the other options would not help.
    const std::string unavailable = Pcsc_Unavailable();
    if (!unavailable.empty()) return "--pcsc: " + unavailable;
    if (o.sim || o.deviceGiven || o.portGiven)
        return "--pcsc reaches the reader through pcscd; it cannot go with --port, --device or "
               "--sim";
    if (o.trace) return "--trace: " + Pcsc_Lacks(WireFeature::Trace);
    // Has to test the flag, since slot always holds a number.
    if (o.slotGiven) return "--slot: " + Pcsc_Lacks(WireFeature::SlotSwitch);
    if (o.command == "info") return Pcsc_Lacks(WireFeature::Info);
    if (!o.receive.empty())
        return "--receive is how the library reads the reader's own wire, which pcscd's driver "
               "holds in PC/SC mode";
    if (!o.record.empty())
        return "--record records the reader's own wire, which pcscd's driver holds in PC/SC "
               "mode (QVREADER_RECORD in pcscd's environment records the driver's)";
    return "";
}

}  // namespace

// Returns the status as well as printing, so a caller can report and leave in one statement.
int Usage_Error(const std::string& what) {
    Print_Error(what + "\nTry 'qvcard --help'.");
    return 2;
}

// Returns -1 when the run should go on with *o filled in, otherwise the exit status: 0 after help
// or version, 2 after a mistake. By then *o may be partly filled, so it is of use only after -1.
int Parse_Options(int argc, char** argv, Options* o) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    bool optionsEnd = false;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "-" is too short to be an option, so "script -" receives it as its file. After
        // "--" even a word such as "--trace" is an argument.
        if (optionsEnd || w.size() < 2 || w[0] != '-') {
            positional.push_back(w);
            continue;
        }
        if (w == "--") {
            optionsEnd = true;
            continue;
        }
        // Acts as soon as it is met, so a mistake earlier on the line is still reported instead,
        // while one after it is not looked at.
        if (w == "--help" || w == "-h") {
            Print_Out(kUsage);
            Print_Out(Devices_Help());
            Print_Out(kExitStatus);
            return 0;
        }
        if (w == "--version" || w == "-V") {
            Print_Out("qvcard " QVREADER_VERSION "\n");
            return 0;
        }
        const std::size_t eq = w.find('=');
        // For "--port=3" eq is 6 and the name is "--port"; without '=' eq is npos and substr takes
        // the whole word. A word with a single dash is not cut.
        const std::string name = w.rfind("--", 0) == 0 ? w.substr(0, eq) : w;
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : Option_Table())
            if (name == s.name || (w.size() == 2 && s.shortName && w[1] == s.shortName)) spec = &s;
        if (!spec) return Usage_Error("unknown option " + name);
        std::optional<std::string> value;
        // The sizes agree only when the name was cut at the '='. The first '=' counts, so a value
        // may contain more of them, and "--record=" gives an empty value, which is not the same as
        // none.
        if (eq != std::string::npos && name.size() == eq) value = w.substr(eq + 1);
        if (spec->value == Value::None && value)
            return Usage_Error(std::string(spec->name) + " takes no value");
        if (spec->value == Value::Required && !value) {
            if (i + 1 >= words.size())
                return Usage_Error(std::string(spec->name) + " needs a value");
            // Advancing i consumes the word, so the loop does not also take it for an argument or
            // an option.
            value = words[++i];
        }
        // In "--pcsc 0 atr" the 0 is taken as the reader; in "--pcsc atr" the next word is a
        // command and stays one. Once a command has come, as in "atr --pcsc 0", the 0 is left as
        // an argument and has to be written --pcsc=0.
        if (spec->value == Value::Optional_Word && !value && eq == std::string::npos &&
            positional.empty() && !optionsEnd && i + 1 < words.size() &&
            words[i + 1].rfind("-", 0) != 0 && !Is_Command(words[i + 1]))
            value = words[++i];
        // Runs in the order typed, so of two --port options the later one holds.
        const std::string error = spec->apply(*o, value);
        if (!error.empty()) return Usage_Error(error);
    }
    if (positional.empty()) return Usage_Error("no command given");
    o->command = positional[0];
    o->args.assign(positional.begin() + 1, positional.end());
    const CommandSpec* command = nullptr;
    for (const CommandSpec& c : kCommands)
        if (o->command == c.name) command = &c;
    if (!command) return Usage_Error("unknown command " + o->command);
    if (o->args.size() < command->minArgs)
        return Usage_Error(o->command + " needs " + command->arguments);
    // Reports the first argument too many: "script a b" has maxArgs 1, so args[1], the "b", is
    // named.
    if (o->args.size() > command->maxArgs) {
        if (command->maxArgs == 0)
            return Usage_Error(o->command + " takes no arguments; extra: " + o->args[0]);
        return Usage_Error(o->command + " takes " + command->arguments +
                           "; extra: " + o->args[command->maxArgs]);
    }
    // Comes before the --sim checks because it sets sim itself. Otherwise "demo --port 2" would be
    // told about a --sim that nobody typed.
    if (o->command == "demo") {
        if (o->deviceGiven || o->portGiven) return Usage_Error("demo runs on the built-in emulator; it takes no --port or --device");
        o->sim = true;
    }
    if (o->sim && (o->deviceGiven || o->portGiven))
        return Usage_Error("--sim is the reader on COM1; it cannot go with --port or --device");
    if (o->command == "list" && (o->sim || o->deviceGiven || o->portGiven || o->pcsc))
        return Usage_Error(
            "list looks at every port and PC/SC reader; it takes no --port, --device, --sim or "
            "--pcsc");
    // Has to precede Pcsc_Conflict, which would see the sim set for demo and answer with a message
    // about --sim.
    if (o->command == "demo" && o->pcsc)
        return Usage_Error("demo runs on the built-in emulator; it takes no --pcsc");
    // Needs the command as well as the options, since info is refused in PC/SC mode.
    if (const std::string conflict = Pcsc_Conflict(*o); !conflict.empty())
        return Usage_Error(conflict);
    if (o->once && o->command != "watch")
        return Usage_Error("--once is for watch: it ends the watch after the first change");
    // All APDUs are parsed before a reader is opened, so a mistake in the third one means that the
    // first two are not sent either.
    if (o->command == "apdu") {
        for (std::size_t i = 0; i < o->args.size(); ++i) {
            std::string error;
            const std::optional<Bytes> b = Parse_Apdu(o->args[i], &error);
            if (!b) {
                const std::string& a = o->args[i];
                // Keeps the message short: text over 40 characters is cut to 37 and three dots, 40
                // in all.
                const std::string shown = a.size() > 40 ? a.substr(0, 37) + "..." : a;
                return Usage_Error("APDU " + std::to_string(i + 1) + " (" + shown + "): " + error);
            }
            o->apdus.push_back(*b);
        }
    }
    // No exit status is negative, so main takes this as leave to run the command.
    return -1;
}

}  // namespace qvcard
