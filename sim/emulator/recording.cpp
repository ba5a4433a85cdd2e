/*
 * Turns the text of a wire recording into checked lines for the replay. ParseRecording walks the
 * text, cuts off notes, skips blank lines and hands the rest to Read_Line, which fills one
 * RecordedLine or returns the reason it cannot. The first line that counts settles whether the
 * recording is USB or serial, and later ones must agree. Parsing stops at the first error, and the
 * output then still holds the lines read before it.
 */
#include "recording.h"

#include <charconv>
#include <sstream>

#include "os/record/wire_text.h"

namespace qv::emu {

namespace {

// The whole string must be digits: "12a" stops short of the end, and a sign, an empty string or a
// value beyond 64 bits fails as well.
bool Number(const std::string& s, std::uint64_t* v) {
    const char* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, *v);
    return !s.empty() && ec == std::errc() && p == end;
}

bool Error_Flags(const std::string& s, std::uint32_t* flags) {
    *flags = 0;
    if (s == wire::kNoErrorFlags) return true;
    std::size_t at = 0;
    // The bound includes s.size() so that a trailing + still yields one more, empty, name, which
    // is looked up like the others instead of being passed over.
    while (at <= s.size()) {
        const std::size_t plus = s.find('+', at);
        const std::string name = s.substr(at, plus == std::string::npos ? plus : plus - at);
        bool known = false;
        for (const wire::ErrorName& e : wire::kErrorNames) {
            if (name == e.Name) {
                *flags |= e.Flag;
                known = true;
            }
        }
        // A flag without a name is given in hex, so "0x10" adds 10 hex. The prefix is skipped
        // because from_chars does not take it, and a value over 32 bits is refused.
        if (!known && name.size() > 2 && name.compare(0, 2, "0x") == 0) {
            std::uint32_t v = 0;
            auto [p, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), v, 16);
            known = ec == std::errc() && p == name.data() + name.size();
            *flags |= v;
        }
        if (!known) return false;
        if (plus == std::string::npos) return true;
        at = plus + 1;
    }
    return false;
}

// One line that is not a comment; the reason when it cannot be read.
std::string Read_Line(const std::string& text, RecordedLine* l) {
    std::istringstream in(text);
    std::string direction, time, rate;
    in >> direction >> time >> rate;
    if (direction.size() != 1 || (direction[0] != wire::kHostSent && direction[0] != wire::kReaderSent))
        return "a line begins with > (the host sent) or < (came back), or # for a comment";
    l->host = direction[0] == wire::kHostSent;
    if (!Number(time, &l->us)) return "the time is microseconds since the opening, not '" + time + "'";
    std::uint64_t baud = 0;
    // Rate 0 is the mark of a USB line, which is why a numeric rate of 0 is refused below.
    if (rate == wire::kUsbRate) {
        l->rate = 0;
    } else if (Number(rate, &baud) && baud > 0 && baud <= 4'000'000) {
        l->rate = static_cast<std::uint32_t>(baud);
    } else {
        return "the rate is the line's baud or 'usb', not '" + rate + "'";
    }
    std::string rest;
    // The rest is taken raw rather than word by word, since bytes in hex may be spaced. Trimming
    // drops the carriage return of a CRLF file too.
    std::getline(in, rest);
    const std::size_t first = rest.find_first_not_of(" \t");
    rest = first == std::string::npos ? "" : rest.substr(first);
    const std::size_t last = rest.find_last_not_of(" \t\r");
    rest = last == std::string::npos ? "" : rest.substr(0, last + 1);
    std::istringstream words(rest);
    std::string word, flags;
    words >> word;
    // The three keywords count only on reader lines; on a host line the same word goes to the hex
    // parser.
    if (!l->host && word == wire::kSilence) {
        l->kind = LineKind::Silence;
    } else if (!l->host && word == wire::kReadFailed) {
        l->kind = LineKind::ReadFailed;
    } else if (!l->host && word == wire::kLineError) {
        words >> flags;
        if (!Error_Flags(flags, &l->errors))
            return "a line error names its flags (rx-over, overrun, parity, framing, io, mode, "
                   "none or 0xHEX, joined by +), not '" + flags + "'";
        l->kind = LineKind::LineError;
    } else {
        const auto bytes = ParseHex(rest);
        if (!bytes || bytes->empty())
            return l->host ? "what the host sent is bytes in hex"
                           : "what came back is bytes in hex, silence, read-failed or "
                             "line-error FLAGS";
        if (bytes->size() > kMaxRecordedBytes)
            return "more than " + std::to_string(kMaxRecordedBytes) + " bytes on one line";
        l->bytes = *bytes;
        // Bytes return here because the hex parser has taken the whole rest. Only the keyword
        // lines go on to the check for stray words, where "silence 5" is refused with "'5' after
        // silence".
        return "";
    }
    std::string extra;
    if (words >> extra) return "'" + extra + "' after " + word;
    return "";
}

}  // namespace

bool ParseRecording(const std::string& text, Recording* out, std::string* error) {
    *out = Recording{};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool hostFrame = false;
    int firstLine = 0;
    while (std::getline(in, line)) {
        ++number;
        // A note may follow what a line says.
        const std::size_t note = line.find(wire::kComment);
        // A line that is all comment becomes empty here and is skipped below, but it has been
        // counted, so error messages match the file.
        if (note != std::string::npos) line.resize(note);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        RecordedLine l;
        l.number = number;
        const std::string why = Read_Line(line, &l);
        if (!why.empty()) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        const bool usb = l.rate == 0;
        // Line numbers start at 1, so 0 means no line has counted yet.
        if (firstLine == 0) {
            firstLine = number;
            out->usb = usb;
        } else if (usb != out->usb) {
            *error = "line " + std::to_string(number) + ": a " + (usb ? "USB" : "serial") +
                     " line in a recording of a " + (out->usb ? "USB" : "serial") +
                     " reader (line " + std::to_string(firstLine) + ")";
            return false;
        }
        if (usb && l.kind == LineKind::LineError) {
            *error = "line " + std::to_string(number) + ": a USB reader has no line errors";
            return false;
        }
        hostFrame = hostFrame || l.host;
        out->lines.push_back(std::move(l));
    }
    // A replay only moves on when the host sends, so reader lines alone give it nothing to work
    // with.
    if (!hostFrame) {
        *error = "no line of what the host sent (lines beginning with >): nothing to replay";
        return false;
    }
    return true;
}

}  // namespace qv::emu
