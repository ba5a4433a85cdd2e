/*
 * Turns the host's bytes into timed reply bursts. OnHostBytes settles the line rate and feeds the
 * parser; OnFrame then counts each frame, routes it to the reader or a slot, applies card
 * removals, gets a reply and hands it to Emit, which adds the faults of the wire and the timing.
 * The frame counter drives the fault windows, exchangeSlot_ decides whose card a frame to 10
 * reaches, and lineFreeUs_ keeps replies from overlapping.
 */
#include "firmware.h"

#include <algorithm>
#include <optional>

#include "firmware_slot.h"

namespace qv::emu {

namespace {
constexpr std::uint8_t kReaderAddr = 0xF0;
constexpr std::uint8_t kSlot1Addr = 0x10;
// Junk that holds no start byte the host looks for (00, 01, 0E, 0F).
constexpr std::uint8_t kJunk[] = {0x55, 0xAA, 0x5A, 0xA5};
constexpr std::size_t kMaxJunk = 1024;

std::uint64_t LineUs(std::size_t n, std::uint32_t baud) {
    // Ten bits at a million microseconds a second give the factor: 7 bytes at 9600 take 7291 us.
    // Rate 0, used for USB, takes no time.
    return baud ? n * 10'000'000ull / baud : 0;  // ten bits a byte
}

bool IsResynchRequest(const LinkFrame& f) {
    return f.ctrl == 0xC0 && f.data.empty();
}
}  // namespace

// baud_ reads the stored configuration, which works because config_ is declared before it. The
// slots get different seeds: seed 1 gives 2 and 3.
Firmware::Firmware(FirmwareConfig config) : config_(std::move(config)), baud_(config_.baud) {
    for (int i = 0; i < 2; ++i) {
        slots_[i] = std::make_unique<Slot>(config_.cards[i], config_.seed * 2 + i);
        slots_[i]->t1.wtxAnswerUs = config_.wtxAnswerUs;
    }
}

// Defined here because unique_ptr needs the complete Slot to delete it, and the header only
// declares that type.
Firmware::~Firmware() = default;

std::uint32_t Firmware::LineBaud(std::uint64_t atUs) const {
    return nextBaud_ && atUs >= switchAtUs_ ? nextBaud_ : baud_;
}

void Firmware::SetPresent(int slot, bool present) {
    if (slot < 1 || slot > 2) return;
    Slot& s = At(slot);
    // Forgetting the fault's removal keeps ApplyRemovals from putting back a card that was since
    // taken out by hand.
    s.removedByFault = false;
    if (s.profile.kind == CardKind::None) return;
    // Only a real change cuts the power, so repeating the current state leaves a running exchange
    // alone.
    if (s.present != present) {
        s.present = present;
        s.powered = false;
        EndExchangeWith(slot);
    }
}

bool Firmware::Present(int slot) const {
    return slot >= 1 && slot <= 2 && At(slot).present;
}
bool Firmware::Powered(int slot) const {
    return slot >= 1 && slot <= 2 && At(slot).powered;
}

void Firmware::EndExchangeWith(int slot) {
    if (exchangeSlot_ == slot) exchangeSlot_ = 0;
}

bool Firmware::PowerOn(Slot& s) {
    if (s.IsExternal()) {
        Bytes atr;
        if (!s.profile.external->PowerUp(&atr) || atr.empty() || atr.size() > kMaxAtr) {
            s.powered = false;
            return false;
        }
        // An ATR set in the profile wins over the one the card gave. Either way s.atr must be
        // settled before the T=1 reset below reads the IFSC from it.
        if (s.profile.atr.empty()) s.atr = std::move(atr);
    }
    s.powered = true;
    s.app.Reset();
    s.t0.Reset();
    s.t1.Reset(AtrIfsc(s.atr));
    return true;
}

std::vector<Burst> Firmware::OnHostBytes(std::uint64_t atUs, const std::uint8_t* data,
                                         std::size_t n, std::uint32_t hostBaud) {
    std::vector<Burst> out;
    // A pending rate is adopted by the first write at or after the switch time; LineBaud gives the
    // same answer without changing anything.
    if (nextBaud_ && atUs >= switchAtUs_) {
        baud_ = nextBaud_;
        nextBaud_ = 0;
    }
    const bool serial = hostBaud != 0;
    if (serial && hostBaud != baud_) {
        // Sent at another rate, the bytes reach the reader as noise it cannot frame.
        Trace(atUs, "unheard", Bytes(data, data + n));
        // A partial frame from before the noise must not be joined to bytes that come after it.
        parser_.Clear();
        return out;
    }
    std::vector<LinkFrame> frames;
    parser_.Feed(atUs, data, n, frames);
    for (const LinkFrame& f : frames)
        OnFrame(atUs, f, serial, out);
    return out;
}

Firmware::Route Firmware::RouteFrame(const LinkFrame& f) {
    if (f.addr == kReaderAddr) {
        exchangeSlot_ = 0;
        return {0, SwapNibbles(f.addr)};
    }
    const int own = f.addr == kSlot1Addr ? 1 : 2;
    if (IsResynchRequest(f)) {
        // Closed first, so a RESYNCH to a slot without a powered T=1 card leaves no exchange open.
        exchangeSlot_ = 0;
        const Slot& s = At(own);
        if (s.present && s.powered && s.SpeaksT1()) {
            exchangeSlot_ = own;
            exchangeAddr_ = f.addr;
        }
        return {own, SwapNibbles(f.addr)};
    }
    // Tested after the RESYNCH case, so a RESYNCH to 10 still reaches slot 1. With an exchange
    // opened through E0, other frames to 10 go to slot 2 and are answered from 0E; without one
    // they go to slot 1 and are answered from 01.
    if (f.addr == kSlot1Addr && exchangeSlot_ == 2) return {2, SwapNibbles(exchangeAddr_)};
    return {own, SwapNibbles(f.addr)};
}

// Runs for each frame that is not silenced. With value 0 the removal follows the frames: if one
// for slot 2 comes after one for slot 1 inside the window, card 1 returns, unpowered, as card 2
// leaves.
void Firmware::ApplyRemovals(int frameSlot) {
    int covered = 0;
    if (const Fault* rf = config_.faults.Active(FaultKind::Removed, frames_))
        covered = rf->value ? static_cast<int>(rf->value) : frameSlot;
    for (int i = 1; i <= 2; ++i) {
        Slot& s = At(i);
        if (i == covered && s.present) {
            s.present = false;
            s.powered = false;
            s.removedByFault = true;
            EndExchangeWith(i);
            Trace(nowUs_, "removed", {static_cast<std::uint8_t>(i)});
        } else if (i != covered && s.removedByFault) {
            s.present = true;
            s.removedByFault = false;
            Trace(nowUs_, "inserted", {static_cast<std::uint8_t>(i)});
        }
    }
}

void Firmware::OnFrame(std::uint64_t atUs, const LinkFrame& f, bool serial,
                       std::vector<Burst>& out) {
    // Counted before any fault is looked up, so the first frame is number 1. A silenced frame uses
    // up its number but changes neither route nor cards.
    ++frames_;
    nowUs_ = atUs;
    Trace(atUs, "host", EncodeFrame(f.addr, f.ctrl, f.data));
    if (config_.faults.Active(FaultKind::Silence, frames_)) {
        Trace(atUs, "silent", {});
        return;
    }
    const Route r = RouteFrame(f);
    // A reader command has no slot of its own, so the slot last powered up stands for it. Routing
    // comes first, so an exchange opened by this very frame ends again if its card is removed.
    ApplyRemovals(r.slot ? r.slot : currentSlot_);
    Reply reply = r.slot ? CardFrame(f, r) : ReaderCommand(f);
    Emit(atUs, std::move(reply), serial, out);
}

Firmware::Reply Firmware::Report(std::uint8_t addr, std::uint16_t code) const {
    Reply r;
    r.addr = addr;
    r.data = Response::Status(code).Encode();
    r.delayUs = config_.readerDelayUs;
    return r;
}

Firmware::Reply Firmware::CardFrame(const LinkFrame& f, const Route& route) {
    Slot& s = At(route.slot);
    if (!s.present) return Report(route.replyAddr, report::kNoCard);
    if (!s.IsProcessor() || !s.powered) return Report(route.replyAddr, report::kNotPowered);
    Reply r;
    r.addr = route.replyAddr;
    r.delayUs = config_.cardDelayUs;
    if (!s.SpeaksT1()) {
        if (s.IsExternal()) return ExternalT0(route.slot, f, std::move(r));
        r.data = s.t0.OnCommand(s.app, f.data.data(), f.data.size());
        return r;
    }
    // Control bit 0x08 belongs to the link's length, not to the PCB: 260 data bytes with PCB 00
    // arrive with control 08. Below 256 bytes the parser cannot have seen it set.
    T1Block in{f.data.size() >= 256 ? static_cast<std::uint8_t>(f.ctrl & ~kCtrlLengthBit8) : f.ctrl,
               f.data};
    T1Requests req;
    const FaultPlan& plan = config_.faults;
    req.abort = plan.Active(FaultKind::AbortRequest, frames_) != nullptr;
    if (const Fault* x = plan.Active(FaultKind::IfsRequest, frames_))
        req.ifs = static_cast<int>(x->value);
    if (const Fault* x = plan.Active(FaultKind::WtxRequest, frames_))
        req.wtx = static_cast<int>(x->value);
    req.endless = plan.Active(FaultKind::Endless, frames_) != nullptr;
    std::uint64_t extra = 0;
    std::optional<ExternalCommands> outside;
    if (s.IsExternal()) outside.emplace(*s.profile.external);
    T1Block out = s.t1.OnBlock(outside ? static_cast<CardCommands&>(*outside) : s.app, in, req,
                               &extra);
    r.delayUs += extra;
    if (outside && outside->Mute()) return MuteCard(route.slot, r.addr);
    // The card has already handled the block; only its answer is lost, and the trace keeps what it
    // was.
    if (const Fault* x = plan.Active(FaultKind::NoBlock, frames_)) {
        Trace(nowUs_, "noblock", EncodeFrame(r.addr, out.pcb, out.inf));
        r.data = {report::kNoBlockSw1, static_cast<std::uint8_t>(x->value)};
        return r;
    }
    // In an I-block 0x40 is N(S), but in other blocks it tells R from S, so those are left alone.
    if (plan.Active(FaultKind::WrongNs, frames_) && pcb::IsI(out.pcb)) out.pcb ^= 0x40;
    r.ctrl = out.pcb;
    r.data = std::move(out.inf);
    return r;
}

// The APDU goes out as the host sent it; the card's answer comes back as it gave it.
Firmware::Reply Firmware::ExternalT0(int slot, const LinkFrame& f, Reply r) {
    ExternalCommands outside(*At(slot).profile.external);
    r.data = outside.Execute(f.data.data(), f.data.size());
    return outside.Mute() ? MuteCard(slot, r.addr) : r;
}

// No block or answer of a mute card is ever made up: it is deactivated, and what the host
// sends it next gets the not-powered report.
Firmware::Reply Firmware::MuteCard(int slot, std::uint8_t addr) {
    Trace(nowUs_, "mute", {static_cast<std::uint8_t>(slot)});
    At(slot).powered = false;
    EndExchangeWith(slot);
    return Report(addr, report::kMute);
}

void Firmware::Emit(std::uint64_t atUs, Reply reply, bool serial, std::vector<Burst>& out) {
    const std::uint32_t baud = serial ? baud_ : 0;
    Bytes bytes = EncodeFrame(reply.addr, reply.ctrl, reply.data);
    const FaultPlan& plan = config_.faults;
    // The low sum byte is second from the end, and a nonzero XOR is certain to change it.
    if (plan.Active(FaultKind::BadSum, frames_)) bytes[bytes.size() - 2] ^= 0x5A;
    if (const Fault* j = plan.Active(FaultKind::Junk, frames_)) {
        const std::size_t n = std::min<std::size_t>(j->value, kMaxJunk);
        Bytes junk(n);
        for (std::size_t i = 0; i < n; ++i)
            junk[i] = kJunk[i % sizeof kJunk];
        bytes.insert(bytes.begin(), junk.begin(), junk.end());
    }
    // Replies queue: if two frames arrive together at 0 on a 9600 line, a 7-byte reply delayed
    // 1000 us ends at 8291, and the next starts no earlier.
    std::uint64_t t = std::max(atUs + reply.delayUs, lineFreeUs_);
    std::vector<Bytes> parts;
    std::uint64_t gapUs = 0;
    if (const Fault* g = plan.Active(FaultKind::Gap, frames_)) {
        const std::size_t cut = std::max<std::size_t>(1, bytes.size() / 2);
        parts.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        parts.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
        gapUs = std::uint64_t{g->value} * 1000;
    } else {
        parts.push_back(std::move(bytes));
    }
    for (Bytes& p : parts) {
        Trace(t, "reader", p);
        const std::uint64_t end = t + LineUs(p.size(), baud);
        out.push_back({t, baud, std::move(p)});
        t = end + gapUs;
    }
    // The loop adds the gap after the last part too, so it is taken off to get the moment the last
    // byte has left.
    lineFreeUs_ = t - gapUs;
    // The reply itself still leaves at the old rate; the new one counts from its end.
    if (reply.newBaud) {
        nextBaud_ = reply.newBaud;
        switchAtUs_ = lineFreeUs_;
    }
}

}  // namespace qv::emu
