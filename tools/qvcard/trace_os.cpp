/*
 * Passes the reader's traffic on to the inner Os and prints the frames found in it. Data read is
 * traced after the inner call, when the bytes exist, and data written before it, so a command
 * appears ahead of its reply. USB packets and partial serial reads gather in buffers until a frame
 * is whole; Show then prints the raw bytes and a second line from Describe_Frame. The T=1 and USB
 * flags must be set to match the card and port before the traffic they describe, as nothing here
 * detects them.
 */
#include "trace_os.h"

#include <string>

#include "link/frame_sum.h"
#include "status_words.h"

namespace qvcard {

namespace {

// The last two are the first two with their half-bytes swapped, as a reply carries them.
bool Is_Card_Address(std::uint8_t a) {
    return a == 0x10 || a == 0xE0 || a == 0x01 || a == 0x0E;
}

// The top bits choose the kind: 0 is an I-block, 10 an R-block, 11 an S-block. So 0x60 gives
// "I-block N(S)=1 M", 0x92 "R-block N(R)=1 error 2" and 0xE3 "S(WTX response)".
std::string Block_Kind(std::uint8_t pcb) {
    if ((pcb & 0x80) == 0) {
        std::string s = "I-block N(S)=" + std::to_string((pcb >> 6) & 1);
        if (pcb & 0x20) s += " M";
        return s;
    }
    if ((pcb & 0xC0) == 0x80) {
        std::string s = "R-block N(R)=" + std::to_string((pcb >> 4) & 1);
        if (pcb & 0x0F) s += " error " + std::to_string(pcb & 0x0F);
        return s;
    }
    static const char* kKinds[] = {"RESYNCH", "IFS", "ABORT", "WTX"};
    const unsigned type = pcb & 0x1F;
    std::string s = "S(";
    // The table names types 0 to 3 only; a higher one is shown by number rather than read past the
    // end.
    s += type < 4 ? kKinds[type] : "type " + std::to_string(type);
    s += (pcb & 0x20) ? " response)" : " request)";
    return s;
}

}  // namespace

std::string Describe_Frame(const Bytes& f, bool t1) {
    // Three header bytes and two of checksum make the shortest frame; the fixed indexes up to f[4]
    // below rely on this.
    if (f.size() < 5) {
        // Appended, not "(" + ...: GCC 12 at -O3 takes that for an overlapping copy.
        std::string cut = "(";
        cut += std::to_string(f.size());
        return cut + " bytes, no whole frame)";
    }
    // Bit 0x08 of the control byte is the ninth bit of the length: control 08 with length 04 means
    // 260 data bytes.
    const std::size_t n = f[2] + ((f[1] & 0x08) ? 256u : 0u);
    std::string s = "addr " + qv::sim::ToHex(&f[0], 1) + " ctrl " + qv::sim::ToHex(&f[1], 1) +
                    " len " + std::to_string(n);
    if (f[0] == 0xF0 || f[0] == 0x0F) {
        s += f[0] == 0xF0 ? "  reader command" : "  reader reply";
    } else if (Is_Card_Address(f[0]) && t1 && n == 2 && Is_Reader_Report(&f[3], 2)) {
        // The reader speaks for itself where the card's block would be: no block at all.
        s += "  " + Reader_Report_Text(f[3], f[4]) + ", in place of a T=1 block";
    } else if (Is_Card_Address(f[0])) {
        s += t1 ? "  " + Block_Kind(f[1]) : "  card";
    }
    if (f.size() >= n + 5) {
        // The sum covers the header and the data, and follows them low byte first: 0x1234 is
        // expected as 34 12.
        const std::uint16_t sum = qv::Frame_Sum(f.data(), n + 3);
        if (f[n + 3] != (sum & 0xFF) || f[n + 4] != (sum >> 8)) s += "  BAD CHECKSUM";
    } else {
        s += "  (cut short)";
    }
    return s;
}

void TraceOs::Show(const char* direction, const Bytes& bytes) {
    // Returning before the clock is read makes the first frame shown, not the first one sent, time
    // zero.
    if (!enabled_ || bytes.empty()) return;
    const std::uint32_t now = inner_.ClockMs();
    if (!started_) {
        started_ = true;
        startMs_ = now;
    }
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    const std::uint32_t t = now - startMs_;
    // The reply may be preceded by bytes that are no frame's: show the frame from its start.
    std::size_t start = 0;
    if (direction[0] == '<') {
        while (start < bytes.size() && !(bytes[start] == 0x0F || bytes[start] == 0x01 ||
                                         bytes[start] == 0x0E || bytes[start] == 0x00))
            ++start;
        // With no start byte found, everything is described from the first byte.
        if (start == bytes.size()) start = 0;
    }
    const Bytes frame(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
    std::fprintf(out_, "%s %6u.%03u  %s\n", direction, t / 1000, t % 1000,
                 qv::sim::ToHex(bytes).c_str());
    std::fprintf(out_, "               %s\n", Describe_Frame(frame, t1_).c_str());
}

void TraceOs::Collect_Usb(const char* direction, Bytes& pending, const std::uint8_t* packet,
                          std::uint32_t n) {
    // A packet is a count, that many bytes and a closing byte, so a count of 3 needs 5 bytes. One
    // that claims more than arrived is left out of the trace.
    if (n < 2 || packet[0] + 2u > n) return;
    pending.insert(pending.end(), packet + 1, packet + 1 + packet[0]);
    // A closing byte of zero marks the frame's last packet; any other keeps the bytes pending.
    if (packet[1 + packet[0]] == 0x00) {
        Show(direction, pending);
        pending.clear();
    }
}

void TraceOs::Collect_Serial(const std::uint8_t* bytes, std::uint32_t n) {
    serialIn_.insert(serialIn_.end(), bytes, bytes + n);
    std::size_t start = 0;
    while (start < serialIn_.size() && !(serialIn_[start] == 0x0F || serialIn_[start] == 0x01 ||
                                         serialIn_[start] == 0x0E || serialIn_[start] == 0x00))
        ++start;
    // The control and length bytes must both be there before the frame's size can be worked out.
    if (serialIn_.size() < start + 3) return;
    const std::size_t length = serialIn_[start + 2] + ((serialIn_[start + 1] & 0x08) ? 256u : 0u);
    // Size is counted from the start byte, so stray bytes ahead of it do not make a frame look
    // whole too early.
    if (serialIn_.size() >= start + length + 5) Flush_Serial_In();
}

void TraceOs::Flush_Serial_In() {
    Show("<-", serialIn_);
    serialIn_.clear();
}

bool TraceOs::SetCommState(qv::Handle h, const qv::LineSettings& s) {
    if (enabled_) std::fprintf(out_, "-- line at %u baud\n", s.BaudRate);
    return inner_.SetCommState(h, s);
}

bool TraceOs::ReadFile(qv::Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    const bool ok = inner_.ReadFile(h, buffer, count, read);
    if (ok && *read > 0) {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        if (usb_)
            Collect_Usb("<-", usbIn_, b, *read);
        else
            Collect_Serial(b, *read);
    } else if (enabled_ && !ok) {
        std::fprintf(out_, "<- read failed\n");
    }
    return ok;
}

bool TraceOs::WriteFile(qv::Handle h, const void* buffer, std::uint32_t count,
                        std::uint32_t* written) {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    // Shows an unfinished reply before the new command, and keeps its bytes from running into the
    // next reply.
    if (!usb_) Flush_Serial_In();
    if (usb_)
        Collect_Usb("->", usbOut_, b, count);
    else
        Show("->", Bytes(b, b + count));
    return inner_.WriteFile(h, buffer, count, written);
}

}  // namespace qvcard
