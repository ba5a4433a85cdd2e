// The reader's firmware and the cards in its two slots, free of I/O: the host's bytes come
// in with the time they arrived and the rate they were sent at, timed bursts of reply bytes
// go out. The same configuration and the same host bytes always give the same bursts.
//
// Routing. Frames to F0 are reader commands. Frames to 10 are for slot 1, to E0 (and any
// other card address) for slot 2, answered from the request's address with its nibbles
// swapped. The host runs T=1 with S(RESYNCH request) sent to the slot's own address but
// every other block of the exchange sent to 10, also for slot 2; so an S(RESYNCH request)
// to a slot holding a powered T=1 card opens a T=1 exchange with that slot, and while the
// exchange with slot 2 lasts, every frame to 10 is slot 2's and answered from 0E, whatever
// it holds: a T=0 command meant for slot 1 reaches the T=1 card as one more block. The
// exchange lasts until a reader command (the card status is the host's usual one), a later
// RESYNCH, or powering or removing the slot's card.
//
// The card status names no slot; which one it speaks for is the configured reading: the slot
// last asked to power up (whether or not its card came up), or slot 1 whatever was powered up.
//
// Reports of the reader's own (two bytes, status-word shaped):
//   70 02 no card in the slot        70 03 the card is not powered, or is a memory card
//   70 07 the card's T=1 block did not arrive intact (the no-block fault; 70 12 by choice)
//   6F 00 the card does not answer the power-up asked for (a memory card asked for an ATR,
//         a processor card asked for identification bytes, a card outside the emulator that
//         gives no ATR)
//   70 07 also: a card outside the emulator gave no answer to a command; the reader takes
//         the mute card for deactivated (unpowered until the next power-up)
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "card_app.h"
#include "card_profile.h"
#include "faults.h"
#include "link_frame.h"
#include "memory_card.h"
#include "t0_card.h"
#include "t1_card.h"

namespace qv::emu {

// The slot the card status speaks for.
enum class StatusSlot {
    LastPoweredUp,  // the slot of the last power-up command (slot 1 before any)
    Main,           // slot 1 always
};

struct FirmwareConfig {
    CardProfile cards[2] = {CardProfile{CardKind::T0, {}, {}}, CardProfile{CardKind::T1, {}, {}}};
    std::uint32_t baud = 9600;  // the reader's line rate at start
    MemoryLayout layout = MemoryLayout::FourByteFirst;
    StatusSlot statusSlot = StatusSlot::LastPoweredUp;
    std::uint64_t readerDelayUs = 1'000;  // a reader command's processing time
    std::uint64_t cardDelayUs = 4'000;    // a card's processing time
    std::uint64_t wtxAnswerUs = 0;        // how late a card answers after WTX (0: as asked)
    std::uint64_t seed = 1;
    FaultPlan faults;
};

// Bytes that start leaving the reader at atUs, at the line rate baud (0 on USB, where a
// burst is one whole frame, or junk and a frame).
struct Burst {
    std::uint64_t atUs = 0;
    std::uint32_t baud = 0;
    Bytes bytes;
};

// The reader's own reports, as status words.
namespace report {
inline constexpr std::uint16_t kNoCard = 0x7002;
inline constexpr std::uint16_t kNotPowered = 0x7003;
inline constexpr std::uint8_t kNoBlockSw1 = 0x70;
inline constexpr std::uint16_t kMute = 0x7007;
inline constexpr std::uint16_t kRefused = 0x6F00;
}  // namespace report

// The rates the set-baud command selects by index 0 to 7.
inline constexpr std::uint32_t kBaudTable[8] = {4800,  9600,  14400, 19200,
                                                28800, 38400, 57600, 115200};

class Firmware {
  public:
    explicit Firmware(FirmwareConfig config = {});
    ~Firmware();

    // One write of the host, heard completely at atUs; hostBaud is its line rate, 0 on USB.
    // On a serial line bytes sent at another rate than the reader's are lost.
    std::vector<Burst> OnHostBytes(std::uint64_t atUs, const std::uint8_t* data, std::size_t n,
                                   std::uint32_t hostBaud);

    // The reader's rate for bytes arriving at atUs (a set-baud takes effect once its reply
    // has left).
    std::uint32_t LineBaud(std::uint64_t atUs) const;

    // A person's hand: the card goes out of or back into the slot (1 or 2), unpowered.
    void SetPresent(int slot, bool present);
    bool Present(int slot) const;
    bool Powered(int slot) const;
    FaultPlan& Faults() { return config_.faults; }
    // Switches a fault on for the next count frames (0: for good); value 0 is the kind's
    // default.
    void FaultNext(FaultKind kind, std::uint32_t count = 1, std::uint32_t value = 0) {
        config_.faults.Add({kind, value ? value : DefaultFaultValue(kind), frames_ + 1, count});
    }
    // Frames heard so far: the next frame is number FramesHeard() + 1.
    std::uint32_t FramesHeard() const { return frames_; }

    // Every frame heard and every burst sent, with what it was.
    using TraceFn = std::function<void(std::uint64_t atUs, std::string_view what, const Bytes&)>;
    void SetTrace(TraceFn fn) { trace_ = std::move(fn); }

  private:
    struct Slot;
    struct Reply {
        std::uint8_t addr = 0;
        std::uint8_t ctrl = 0;
        Bytes data;
        std::uint64_t delayUs = 0;
        std::uint32_t newBaud = 0;  // set-baud accepted: switch after this reply
    };
    struct Route {
        int slot = 0;  // 0: the reader itself
        std::uint8_t replyAddr = 0;
    };

    void OnFrame(std::uint64_t atUs, const LinkFrame& f, bool serial, std::vector<Burst>& out);
    Route RouteFrame(const LinkFrame& f);
    void ApplyRemovals(int frameSlot);
    Reply ReaderCommand(const LinkFrame& f);
    Reply PowerUp(const Bytes& c);
    Reply CardFrame(const LinkFrame& f, const Route& r);
    Reply Report(std::uint8_t addr, std::uint16_t code) const;
    void Emit(std::uint64_t atUs, Reply reply, bool serial, std::vector<Burst>& out);
    // False when the card gives no ATR (a card outside the emulator); the slot stays unpowered.
    bool PowerOn(Slot& s);
    Reply ExternalT0(int slot, const LinkFrame& f, Reply r);
    Reply MuteCard(int slot, std::uint8_t addr);
    void EndExchangeWith(int slot);
    int StatusSpeaksFor() const {
        return config_.statusSlot == StatusSlot::Main ? 1 : currentSlot_;
    }
    Slot& At(int slot) { return *slots_[slot - 1]; }
    const Slot& At(int slot) const { return *slots_[slot - 1]; }
    void Trace(std::uint64_t atUs, std::string_view what, const Bytes& b) const {
        if (trace_) trace_(atUs, what, b);
    }

    FirmwareConfig config_;
    std::unique_ptr<Slot> slots_[2];
    FrameParser parser_;
    std::uint32_t frames_ = 0;
    std::uint32_t baud_;
    std::uint32_t nextBaud_ = 0;
    std::uint64_t switchAtUs_ = 0;
    std::uint64_t lineFreeUs_ = 0;
    std::uint64_t nowUs_ = 0;  // arrival of the frame being handled
    int currentSlot_ = 1;  // the slot last powered up
    int exchangeSlot_ = 0;  // the slot of the T=1 exchange in progress, 0 none
    std::uint8_t exchangeAddr_ = 0;
    TraceFn trace_;
};

}  // namespace qv::emu
