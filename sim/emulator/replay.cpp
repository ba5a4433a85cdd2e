/*
 * Plays the reader's side of a recording against a live host. Build groups the recorded lines into
 * steps, one host frame with the replies that followed it. OnHostBytes cuts the host's bytes into
 * frames and gives each to OnFrame, which compares it with the step at next_ and lets Play turn
 * the replies into timed bursts and faults. Faults and lenient notes pile up until the caller
 * takes them. Once the state is Differed, further bytes are ignored.
 */
#include "replay.h"

#include <algorithm>

namespace qv::emu {

namespace {

// Ten bits a byte; a USB packet takes one 1 ms bus frame.
constexpr std::uint64_t kUsbPacketUs = 1000;
constexpr std::size_t kShortestFrame = 5;

// For example, 12 bytes at 9600 baud take 12 * 10,000,000 / 9600 = 12,500 us. Rate 0, a USB
// packet, gives 0 and avoids the division.
std::uint64_t Line_Us(std::size_t bytes, std::uint32_t rate) {
    return rate == 0 ? 0 : bytes * 10'000'000ull / rate;
}

// The part of a frame a byte stands in, for telling what differs.
std::string Field(std::size_t i, std::size_t size) {
    // In a frame of 9 bytes, indexes 3 to 6 are data bytes 1 to 4, and 7 and 8 the checksum.
    if (i == 0) return "the address";
    if (i == 1) return "the control byte";
    if (i == 2) return "the length byte";
    if (size >= kShortestFrame && i + 2 >= size) return "the checksum";
    return "data byte " + std::to_string(i - 2);
}

std::string Hex_Byte(std::uint8_t b) {
    return ToHex(&b, 1);
}

std::string Frame_Difference(const Bytes& recorded, const Bytes& sent) {
    std::string d;
    if (recorded.size() != sent.size())
        d = "the length: " + std::to_string(recorded.size()) + " bytes recorded, " +
            std::to_string(sent.size()) + " sent";
    const std::size_t common = std::min(recorded.size(), sent.size());
    // first == common means no difference found yet. Only the first differing byte is described,
    // the later ones are counted, and bytes beyond the shorter frame show up in the length alone.
    std::size_t first = common, others = 0;
    for (std::size_t i = 0; i < common; ++i) {
        if (recorded[i] == sent[i]) continue;
        if (first == common)
            first = i;
        else
            ++others;
    }
    if (first < common) {
        if (!d.empty()) d += "; ";
        d += Field(first, recorded.size()) + " (" + Hex_Byte(recorded[first]) + " recorded, " +
             Hex_Byte(sent[first]) + " sent)";
        if (others > 0) d += ", and " + std::to_string(others) + " more bytes after it";
    }
    return d;
}

}  // namespace

Replay::Replay(Recording recording, ReplayOptions options)
    : recording_(std::move(recording)), options_(options) {
    // Runs after the recording has been moved in, because the steps keep pointers into
    // recording_.lines. That vector must not change from here on.
    Build();
}

// Each host frame with the lines that came back after it, up to the next frame. On USB a
// frame is the run of the host's packets up to the one that says it is the last.
void Replay::Build() {
    bool open = false;  // a USB frame whose last packet has not come
    for (const RecordedLine& l : recording_.lines) {
        // Reader lines before the first host frame have no step and wait in before_. On USB, a
        // reader line also ends a frame whose last packet has not come.
        if (!l.host) {
            (steps_.empty() ? before_ : steps_.back().replies).push_back(&l);
            open = false;
            continue;
        }
        if (!recording_.usb) {
            // A serial line's time is taken as the start of the frame, so the time on the wire is
            // added to get its end, from which reply delays are counted.
            steps_.push_back({l.number, l.number, l.bytes, l.rate,
                              l.us + Line_Us(l.bytes.size(), l.rate), {}});
            continue;
        }
        if (!open) steps_.push_back({l.number, l.number, {}, 0, l.us, {}});
        Step& s = steps_.back();
        s.lastLine = l.number;
        s.endUs = l.us;
        const Bytes& p = l.bytes;
        // [count][count bytes][00 last | FF more]; a packet of another shape ends its frame.
        if (p.size() >= 2 && p[0] + 2u <= p.size()) {
            s.frame.insert(s.frame.end(), p.begin() + 1, p.begin() + 1 + p[0]);
            open = p[1 + p[0]] != 0x00;
        } else {
            s.frame.insert(s.frame.end(), p.begin(), p.end());
            open = false;
        }
    }
}

std::vector<Burst> Replay::OnHostBytes(std::uint64_t atUs, const std::uint8_t* data,
                                       std::size_t n, std::uint32_t hostBaud) {
    std::vector<Burst> out;
    if (state_ == State::Differed) return out;
    if (hostBaud == 0) {
        OnFrame(atUs, Bytes(data, data + n), 0, out);
        return out;
    }
    heard_.insert(heard_.end(), data, data + n);
    // The host's bytes arrive in pieces; its frames are cut out of them by their headers.
    while (heard_.size() >= 3 && state_ != State::Differed) {
        // The third byte is the low part of the data length and a bit of the control byte adds
        // 256. Length byte 04 makes a frame of 5 + 4 = 9 bytes, or 265 with that bit set. An
        // incomplete frame stays in heard_ for the next write.
        const std::size_t need = kShortestFrame + heard_[2] + ((heard_[1] & kCtrlLengthBit8) ? 256u : 0u);
        if (heard_.size() < need) break;
        const Bytes frame(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(need));
        heard_.erase(heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(need));
        OnFrame(atUs, frame, hostBaud, out);
    }
    return out;
}

std::string Replay::Difference(const Step& s, const Bytes& frame, std::uint32_t hostBaud) const {
    std::string d;
    // USB has no line rate, so only the frame is compared there. An empty result means the step
    // matches.
    if (!recording_.usb && hostBaud != s.rate)
        d = "the rate: " + std::to_string(s.rate) + " baud recorded, " + std::to_string(hostBaud) +
            " sent";
    if (frame != s.frame) {
        if (!d.empty()) d += "; ";
        d += Frame_Difference(s.frame, frame);
    }
    if (d.empty()) return d;
    return "line " + std::to_string(s.line) +
           (options_.lenient ? ": the host's frame differs from the recording's (played on)"
                             : ": the host sent another frame than the recording holds") +
           "\n  recorded: " + ToHex(s.frame) + "\n  sent:     " + ToHex(frame) +
           "\n  differs:  " + d;
}

void Replay::OnFrame(std::uint64_t atUs, const Bytes& frame, std::uint32_t hostBaud,
                     std::vector<Burst>& out) {
    // An extra frame ends the replay in lenient mode too, as there is no step left to answer it
    // from, and it turns a Finished replay into Differed.
    if (next_ >= steps_.size()) {
        state_ = State::Differed;
        report_ = "after line " + std::to_string(steps_.back().lastLine) +
                  ": the host sent a frame after the recording's last one\n  sent:     " +
                  ToHex(frame);
        return;
    }
    const Step& s = steps_[next_];
    const std::string d = Difference(s, frame, hostBaud);
    if (!d.empty() && !options_.lenient) {
        state_ = State::Differed;
        report_ = d;
        return;
    }
    if (!d.empty()) notes_.push_back(d);
    // What the reader sent before the host's first frame goes out with the answer to that frame,
    // ahead of its own replies.
    if (next_ == 0) Play(before_, s.endUs, atUs, out);
    ++next_;
    Play(s.replies, s.endUs, atUs, out);
    if (next_ == steps_.size()) state_ = State::Finished;
}

void Replay::Play(const std::vector<const RecordedLine*>& replies, std::uint64_t endUs,
                  std::uint64_t atUs, std::vector<Burst>& out) {
    for (const RecordedLine* r : replies) {
        // Faults are not scheduled in time; they are collected for the caller to apply after the
        // bursts.
        if (r->kind == LineKind::LineError || r->kind == LineKind::ReadFailed) {
            faults_.push_back({r->number, r->kind, r->errors});
            continue;
        }
        if (r->kind != LineKind::Bytes) continue;
        std::uint64_t due = atUs;
        // If the recorded frame was whole at 12,500 us and the reply came at 20,000, it is due
        // 7,500 us after the live frame. The comparison guards the unsigned subtraction for
        // replies stamped earlier than the frame's end.
        if (options_.timing == ReplayTiming::Recorded && r->us > endUs) due += r->us - endUs;
        // A burst never starts before the previous one is through, which keeps the order and the
        // spacing even in fast timing, where all the replies to a frame are due at once.
        due = std::max(due, lineFreeUs_);
        out.push_back({due, r->rate, r->bytes});
        lineFreeUs_ = due + (recording_.usb ? kUsbPacketUs : Line_Us(r->bytes.size(), r->rate));
    }
}

std::uint32_t Replay::LineBaud() const {
    if (steps_.empty() || recording_.usb) return 0;
    // After the last step the line stays at that step's rate instead of running past the end.
    return steps_[std::min(next_, steps_.size() - 1)].rate;
}

std::string Replay::Summary() const {
    const std::string of = std::to_string(steps_.size());
    switch (state_) {
        case State::Finished:
            return "every one of the recording's " + of + " host frames came as recorded" +
                   std::string(options_.lenient ? " (or in its place)" : "") + ", the last at line " +
                   std::to_string(steps_.back().line);
        case State::Differed:
            return report_;
        default:
            // While playing, next_ is a valid index given at least one host frame, which
            // ParseRecording demands: OnFrame leaves this state as soon as next_ reaches the end.
            return "the host sent " + std::to_string(next_) + " of the recording's " + of +
                   " frames; the next is at line " + std::to_string(steps_[next_].line);
    }
}

}  // namespace qv::emu
