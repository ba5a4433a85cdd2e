/*
 * Passes calls on to the inner Os and writes what crossed the wire as lines of text, gathered in
 * text_ until Flush hands them to the sink. Bytes from serial reads collect in pending_ until
 * Split_Frames finds a whole frame or End_Reply cuts them off, while a USB packet becomes a line
 * at once. A failed serial read is held back so that ClearCommError can add its flags. floorUs_ is
 * the earliest time the next reader bytes may be given. Once the sink fails, stopped_ leaves plain
 * forwarding.
 */
#include "os/record/recording_os.h"

#include <cstdio>
#include <cstring>

#include "os/record/wire_text.h"
#include "os/reply_frame.h"

namespace qv {

namespace {

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;
constexpr std::uint32_t kFallbackRate = 9600;
// A read that ended this much before its total bound ended on the quiet after its last byte.
constexpr std::uint64_t kBoundSlackUs = 1000;

bool Is_Usb_Name(const char* path) {
    return std::strncmp(path, "\\\\.\\", 4) == 0;
}

// Where the frame among the reply's bytes ends (junk before it counted), 0 while it is not
// whole: the header's length, plus 256 when the control byte says so.
std::size_t Frame_End(const std::uint8_t* b, std::size_t n, std::uint8_t expected) {
    std::size_t start = 0;
    while (start < n && !Is_Reply_Start(b[start], expected))
        ++start;
    // The length and control bytes are readable only when three bytes are there from the start
    // byte on.
    if (n < start + 3) return 0;
    // With one junk byte, a length of 4 and the bit clear, the end is 1 + 4 + 0 + 5 = 10: nine
    // bytes give 0, and twelve give 10 with two left over.
    const std::size_t end =
        start + b[start + 2] + ((b[start + 1] & kCtrlLengthBit8) ? 256u : 0u) + 5;
    return n >= end ? end : 0;
}

// A USB packet [count][count bytes][00 last | FF more] that ends its frame.
bool Last_Packet(const std::uint8_t* p, std::size_t n) {
    // The size tests come first, so the flag is never read past the packet. For 02 AA BB 00, 2 + 2
    // <= 4 holds and p[3] is 00, so it is the last.
    return n >= 2 && p[0] + 2u <= n && p[1 + p[0]] == 0x00;
}

}  // namespace

void Report_Unrecorded(const char* path, const char* why) {
    std::fprintf(stderr, "qvreader: cannot record the wire into %s: %s; the calls go on unrecorded\n",
                 path, why);
}

RecordingOs::RecordingOs(Os& inner, RecordingSink& sink, const RecordingFacts& facts)
    : ForwardingOs(inner), sink_(sink), facts_(facts) {}

RecordingOs::~RecordingOs() {
    // End_Reply flushes only when bytes are pending; the Flush after it takes lines still waiting
    // in the buffer, such as settings lines.
    End_Reply();
    Flush();
}

RecordingOs::Port* RecordingOs::Find(Handle h) {
    // Returning nullptr after a sink failure is what turns the recording off in the calls that
    // look up a port. The null handle marks a free slot, so it must not match one.
    if (stopped_ || h == kNullHandle || h == kInvalidHandle) return nullptr;
    for (Port& p : ports_)
        if (p.H == h) return &p;
    return nullptr;
}

std::uint64_t RecordingOs::Now() {
    const std::uint64_t now = sink_.NowUs();
    return now > startUs_ ? now - startUs_ : 0;
}

// The division drops the fraction: 9600 baud gives 1041 us. A port whose rate is still 0 counts as
// 9600, which also avoids dividing by zero.
std::uint64_t RecordingOs::ByteUs(const Port& p) const {
    // Ten bits a byte: start, eight data, stop.
    return 10'000'000ull / (p.Rate ? p.Rate : kFallbackRate);
}

// When the first of the bytes a read returned reached the host: the read returned once the last
// had come, or once the line had been quiet for its interval after it.
std::uint64_t RecordingOs::Arrival(const Port& p, std::uint64_t called, std::uint64_t returned,
                                   std::uint32_t got, std::uint32_t count) const {
    std::uint64_t at = returned;
    const std::uint64_t onLine = got * ByteUs(p);
    at = at > onLine ? at - onLine : 0;
    const CommTimeouts& t = p.Timeouts;
    const bool interval = t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
    // A short read ended on a time-out, so the wait has to come off as well. Ten bytes at 9600
    // baud returned at 200000 with an interval of 20 ms began at 200000 - 10410 - 20000 = 169590.
    if (got < count && interval) {
        const bool total = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
        const std::uint64_t boundUs =
            (std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant) *
            1000;
        // With a total of 500 ms, a read that took 499500 us fails this test, since 500500 is not
        // below 500000: the total ended it, and no quiet interval is taken off.
        if (!total || returned - called + kBoundSlackUs < boundUs) {
            const std::uint64_t quiet = std::uint64_t{t.ReadIntervalTimeout} * 1000;
            at = at > quiet ? at - quiet : 0;
        }
    }
    return at > floorUs_ ? at : floorUs_;
}

// Lines name no port: a recording of one port shows it once, another port in turn is named
// when its lines begin.
void RecordingOs::Use_Port(Port& p) {
    if (lineHandle_ == p.H) return;
    // Has to come before the heading, or the other port's bytes would stand under this port's
    // name.
    if (pendingCount_ > 0 && pendingHandle_ != p.H) End_Reply();
    if (lineHandle_ != kNullHandle) {
        Room();
        Put("# port ");
        Put_Name(p.Name);
        Put_Char('\n');
    }
    lineHandle_ = p.H;
}

void RecordingOs::Serial_Bytes(Port& p, const std::uint8_t* bytes, std::uint32_t n,
                               std::uint64_t at) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // A full buffer is written out as a line of its own, so a stream without a recognisable
        // frame cannot overrun pending_.
        if (pendingCount_ == kPendingSize) End_Reply();
        // Only the first pending byte needs a time; Split_Frames works out the rest from the rate.
        // Bytes of another port cannot be pending here, because ReadFile calls Use_Port first.
        if (pendingCount_ == 0) {
            pendingUs_ = at + i * ByteUs(p);
            pendingHandle_ = p.H;
        }
        pending_[pendingCount_++] = bytes[i];
    }
    Split_Frames(p);
}

// Each whole frame among the reply's bytes (with any junk before it) is a line of its own, and
// the end of its exchange.
void RecordingOs::Split_Frames(Port& p) {
    for (;;) {
        const std::size_t end = Frame_End(pending_, pendingCount_, expectedStart_);
        if (end == 0) return;
        Bytes_Line(wire::kReaderSent, pendingUs_, p, pending_, end);
        // The bytes after the frame move to the front and start later by the frame's length on the
        // line: after 10 bytes at 9600 baud, 10410 us. Each pass removes at least one byte, so the
        // loop ends.
        std::memmove(pending_, pending_ + end, pendingCount_ - end);
        pendingCount_ -= end;
        pendingUs_ += end * ByteUs(p);
        floorUs_ = pendingUs_;
        awaiting_ = false;
        Flush();
    }
}

// The reply read so far, whatever it is, becomes a line: the line went quiet, or the host
// moved on.
void RecordingOs::End_Reply() {
    if (pendingCount_ == 0) return;
    Port* p = Find(pendingHandle_);
    // Bytes whose port is no longer found are dropped; the count is cleared either way. awaiting_
    // is left to the caller.
    if (p) Bytes_Line(wire::kReaderSent, pendingUs_, *p, pending_, pendingCount_);
    pendingCount_ = 0;
    Flush();
}

// Writes the line for a failed read held back by ReadFile. Null errors means the flags are not
// known, and the line then gives just the failure.
void RecordingOs::End_Failed_Read(const std::uint32_t* errors) {
    if (!readFailed_) return;
    readFailed_ = false;
    // What arrived before the failure goes on a line ahead of it.
    End_Reply();
    Port* p = Find(failedHandle_);
    if (!p) return;
    if (errors == nullptr) {
        Word_Line(failedUs_, *p, wire::kReadFailed);
    } else {
        Begin(wire::kReaderSent, failedUs_, *p);
        Put(wire::kLineError);
        Put_Char(' ');
        std::uint32_t rest = *errors;
        bool first = true;
        for (const wire::ErrorName& e : wire::kErrorNames) {
            if ((rest & e.Flag) == 0) continue;
            if (!first) Put_Char('+');
            Put(e.Name);
            // Named flags are struck off as they are written, so rest ends up holding the bits no
            // name covers. One named flag and an uncovered 0x4000 come out as the name followed by
            // +0x4000.
            rest &= ~e.Flag;
            first = false;
        }
        if (rest != 0) {
            char other[16];
            std::snprintf(other, sizeof other, "%s0x%X", first ? "" : "+", rest);
            Put(other);
        } else if (first) {
            Put(wire::kNoErrorFlags);
        }
        Put_Char('\n');
    }
    awaiting_ = false;
    Flush();
}

void RecordingOs::Opened(const char* path, Handle h) {
    Room();
    // The first open, even a failed one, writes the header and sets the zero of the clock, so it
    // must run before Now() is asked for the opening time.
    if (!started_) {
        started_ = true;
        startUs_ = sink_.NowUs();
        Put(wire::kFirstLine);
        Put("\n# library ");
        Put_Name(facts_.Version);
        Put("\n# times in microseconds since the opening, rates in baud\n");
    }
    const std::uint64_t now = Now();
    Put("# port ");
    Put_Name(path);
    Put(" opened at ");
    Put_Number(now);
    if (h == kInvalidHandle || h == kNullHandle) {
        Put(", and failed\n");
        Flush();
        return;
    }
    Put_Char('\n');
    char device[256];
    if (facts_.Device) std::snprintf(device, sizeof device, "%s", facts_.Device);
    if (facts_.Device || sink_.DeviceOf(path, device, sizeof device)) {
        Put("# device ");
        Put_Name(device);
        Put_Char('\n');
    }
    // Takes the first slot that is free or already has this handle. When there is none, the
    // opening is noted but Find will not know the port, and its traffic is not recorded.
    Port* slot = nullptr;
    for (Port& p : ports_) {
        if (p.H == kNullHandle || p.H == h) {
            slot = &p;
            break;
        }
    }
    if (slot) {
        *slot = Port{};
        slot->H = h;
        slot->Usb = Is_Usb_Name(path);
        std::snprintf(slot->Name, sizeof slot->Name, "%s", path);
        // The opening line has just named this port, so Use_Port need not name it again.
        lineHandle_ = h;
    }
    if (!Is_Usb_Name(path)) {
        // The rate the settings file holds for the port before the library reads it: a replay
        // starts from a file that holds the same.
        char file[300];
        const std::uint32_t n = inner_.GetWindowsDirectoryA(file, sizeof file);
        const std::size_t suffix = std::strlen(facts_.SettingsFile);
        Put("# settings rate ");
        // Leaves room for the terminating NUL, which suffix + 1 copies. A directory too long for
        // the buffer is rejected too, as the call then returns the size it needs.
        if (n > 0 && n + suffix < sizeof file) {
            std::memcpy(file + n, facts_.SettingsFile, suffix + 1);
            // Asked of inner_ directly, so that the recorder's own lookup leaves no "settings
            // read" line. The default of 0 stands for a missing rate.
            const std::uint32_t rate =
                inner_.GetPrivateProfileIntA(facts_.SettingsSection, path, 0, file);
            if (rate != 0)
                Put_Number(rate);
            else
                Put("none");
        } else {
            Put("unknown (no settings folder)");
        }
        Put_Char('\n');
    }
    Flush();
}

Handle RecordingOs::CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode,
                                std::uint32_t creation, std::uint32_t flagsAndAttributes) {
    const Handle h = inner_.CreateFileA(path, access, shareMode, creation, flagsAndAttributes);
    if (!stopped_ && path != nullptr) Opened(path, h);
    return h;
}

bool RecordingOs::SetCommState(Handle h, const LineSettings& settings) {
    const bool ok = inner_.SetCommState(h, settings);
    Port* p = Find(h);
    if (ok && p && p->Rate != settings.BaudRate) {
        // Bytes of the old rate end with it.
        if (pendingHandle_ == h) End_Reply();
        // Changed only after End_Reply, because Begin prints the rate the port holds at that
        // moment.
        p->Rate = settings.BaudRate;
    }
    return ok;
}

bool RecordingOs::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
    const bool ok = inner_.SetCommTimeouts(h, timeouts);
    // Kept only when the port accepted them, since Arrival reasons from the time-outs in force.
    if (Port* p = Find(h); ok && p) p->Timeouts = timeouts;
    return ok;
}

bool RecordingOs::PurgeComm(Handle h, std::uint32_t flags) {
    // Pending bytes have already been handed to the host, so they are written out before the purge
    // rather than discarded with it.
    if (Find(h)) {
        End_Failed_Read(nullptr);
        End_Reply();
    }
    return inner_.PurgeComm(h, flags);
}

bool RecordingOs::ClearCommError(Handle h, std::uint32_t* errors) {
    const bool ok = inner_.ClearCommError(h, errors);
    // A failed call here still ends the held read, only without flags.
    if (readFailed_ && failedHandle_ == h) End_Failed_Read(ok && errors ? errors : nullptr);
    return ok;
}

bool RecordingOs::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    Port* p = Find(h);
    if (!p) return inner_.ReadFile(h, buffer, count, read);
    const std::uint64_t called = Now();
    const bool ok = inner_.ReadFile(h, buffer, count, read);
    const std::uint64_t returned = Now();
    // Held to count, so that the recorder never reads beyond the caller's buffer.
    const std::uint32_t got = read && buffer ? (*read < count ? *read : count) : 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // An earlier failed read that no ClearCommError followed is written now, ahead of this read's
    // own bytes.
    End_Failed_Read(nullptr);
    Use_Port(*p);
    if (p->Usb) {
        if (got > 0) {
            const std::uint64_t at = returned > floorUs_ ? returned : floorUs_;
            Bytes_Line(wire::kReaderSent, at, *p, bytes, got);
            floorUs_ = at;
            if (Last_Packet(bytes, got)) {
                awaiting_ = false;
                Flush();
            }
        } else if (!ok) {
            Word_Line(returned, *p, wire::kReadFailed);
            Flush();
        } else if (awaiting_ && count > 0) {
            Word_Line(returned, *p, wire::kSilence);
            awaiting_ = false;
            Flush();
        }
        return ok;
    }
    if (got > 0) Serial_Bytes(*p, bytes, got, Arrival(*p, called, returned, got, count));
    // The bytes that came with the failure are already in pending_. The failure itself waits for
    // the next call on the wire, which may bring the error flags.
    if (!ok) {
        readFailed_ = true;
        failedUs_ = returned;
        failedHandle_ = h;
    } else if (got == 0 && count > 0) {
        // The line went quiet: a reply begun is cut there, none at all is a silence.
        if (pendingCount_ > 0) {
            End_Reply();
            awaiting_ = false;
        } else if (awaiting_) {
            Word_Line(returned, *p, wire::kSilence);
            awaiting_ = false;
            Flush();
        }
    }
    return ok;
}

bool RecordingOs::WriteFile(Handle h, const void* buffer, std::uint32_t count,
                            std::uint32_t* written) {
    Port* p = Find(h);
    if (!p || buffer == nullptr) return inner_.WriteFile(h, buffer, count, written);
    // Everything read so far precedes this write, so it is written out before the host's line.
    End_Failed_Read(nullptr);
    End_Reply();
    Use_Port(*p);
    // Taken before the call, so the line shows when sending began and not when the write returned.
    const std::uint64_t at = Now();
    const bool ok = inner_.WriteFile(h, buffer, count, written);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (count > 0) {
        Bytes_Line(wire::kHostSent, at, *p, bytes, count);
        const std::uint32_t took = written ? *written : 0;
        if (!ok || took != count) {
            // The note goes on the line just written, before its newline.
            --used_;
            Put("  # the write ");
            Put(ok ? "took " : "failed after ");
            Put_Number(took);
            Put(" of ");
            Put_Number(count);
            Put(" bytes\n");
        }
        // The reply comes from the frame's address with its nibbles swapped.
        if (!p->Usb) expectedStart_ = static_cast<std::uint8_t>(bytes[0] << 4 | bytes[0] >> 4);
    }
    awaiting_ = true;
    // A serial reply cannot start until the host's bytes have left the line: 5 bytes at 9600 baud
    // put the floor 5205 us after the write began.
    floorUs_ = at + (p->Usb ? 0 : count * ByteUs(*p));
    return ok;
}

bool RecordingOs::CloseHandle(Handle h) {
    // The slot is freed before the inner close, so a later open that is given the same handle
    // value does not meet the old port's rate and time-outs.
    if (Port* p = Find(h)) {
        End_Failed_Read(nullptr);
        if (pendingHandle_ == h) End_Reply();
        Room();
        Put("# port ");
        Put_Name(p->Name);
        Put(" closed at ");
        Put_Number(Now());
        Put_Char('\n');
        if (lineHandle_ == h) lineHandle_ = kNullHandle;
        *p = Port{};
        Flush();
    }
    return inner_.CloseHandle(h);
}

std::uint32_t RecordingOs::GetPrivateProfileIntA(const char* section, const char* key,
                                                 std::int32_t defaultValue, const char* path) {
    const std::uint32_t v = inner_.GetPrivateProfileIntA(section, key, defaultValue, path);
    // Nothing is written before the first open, because the header has to be the first thing in
    // the recording.
    if (!stopped_ && started_ && section && key) {
        Room();
        Put("# settings read [");
        Put_Name(section);
        Put("] ");
        Put_Name(key);
        Put(" = ");
        Put_Number(v);
        Put_Char('\n');
    }
    return v;
}

bool RecordingOs::WritePrivateProfileStringA(const char* section, const char* key,
                                             const char* value, const char* path) {
    const bool ok = inner_.WritePrivateProfileStringA(section, key, value, path);
    if (!stopped_ && started_ && section && key) {
        Room();
        Put("# settings write [");
        Put_Name(section);
        Put("] ");
        Put_Name(key);
        Put(" = ");
        // A null value removes the key, so the line says so in place of a value.
        Put_Name(value ? value : "(deleted)");
        Put(ok ? "\n" : " (failed)\n");
    }
    return ok;
}

bool RecordingOs::Flush() {
    if (stopped_) return false;
    if (used_ == 0) return true;
    const bool ok = sink_.Write(text_, used_);
    // Emptied on failure too. Since stopped_ is never cleared here, the message appears once and
    // later calls return false.
    used_ = 0;
    if (!ok) {
        stopped_ = true;
        std::fprintf(stderr,
                     "qvreader: the wire recording %s could not be written (%s): it stops "
                     "here; the calls go on unrecorded\n",
                     sink_.Name(), sink_.Why());
    }
    return ok;
}

// Called before a line begins, since the Put functions cut off what does not fit instead of
// flushing.
void RecordingOs::Room() {
    if (used_ + kLongestLine > kTextSize) Flush();
}

void RecordingOs::Put(const char* s) {
    const std::size_t n = std::strlen(s);
    const std::size_t room = kTextSize - used_;
    const std::size_t take = n < room ? n : room;
    std::memcpy(text_ + used_, s, take);
    used_ += take;
}

void RecordingOs::Put_Char(char c) {
    if (used_ < kTextSize) text_[used_++] = c;
}

void RecordingOs::Put_Number(std::uint64_t v) {
    // The largest 64-bit value has 20 digits. They come out last digit first, 305 as 5, 0, 3, and
    // are then written in reverse; the do loop lets 0 print as "0".
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        Put_Char(digits[--n]);
}

void RecordingOs::Put_Hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Checks for three characters, a space and two digits, so that a byte is never half written.
    for (std::size_t i = 0; i < n && used_ + 3 <= kTextSize; ++i) {
        if (i > 0) text_[used_++] = ' ';
        text_[used_++] = kHex[bytes[i] >> 4];
        text_[used_++] = kHex[bytes[i] & 0x0F];
    }
}

// A name from outside (a path, a settings key) on one line, whatever it holds, and not longer
// than a line has room for.
void RecordingOs::Put_Name(const char* s) {
    for (std::size_t i = 0; s[i] != '\0' && i < 255; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A newline in a name would otherwise start a false line: "a\nb" is written as "a?b".
        // Bytes from 0x80 up pass unchanged, as the unsigned cast keeps them from comparing below
        // 0x20.
        Put_Char(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
    }
}

void RecordingOs::Begin(char direction, std::uint64_t us, const Port& p) {
    // Makes room for the whole line, so Bytes_Line and Word_Line need no check of their own.
    Room();
    Put_Char(direction);
    Put_Char(' ');
    Put_Number(us);
    Put_Char(' ');
    if (p.Usb)
        Put(wire::kUsbRate);
    else
        Put_Number(p.Rate);
    Put_Char(' ');
}

void RecordingOs::Bytes_Line(char direction, std::uint64_t us, const Port& p,
                             const std::uint8_t* bytes, std::size_t n) {
    Begin(direction, us, p);
    Put_Hex(bytes, n);
    Put_Char('\n');
}

void RecordingOs::Word_Line(std::uint64_t us, const Port& p, const char* word) {
    Begin(wire::kReaderSent, us, p);
    Put(word);
    Put_Char('\n');
}

}  // namespace qv
