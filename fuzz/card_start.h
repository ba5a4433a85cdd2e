// A card powered up in the chosen slot with a given answer to reset, the reader's replies to
// the power-up set up ahead of the fuzzer's: for the targets of the exchange.
#pragma once

#include "card/card.h"
#include "fuzz_bench.h"
#include "interface/interface.h"
#include "scripted_peer.h"

namespace qv::fuzz {

// Which wire the run is on and how it receives serial replies, by the fuzzer's first byte.
struct Wiring {
    bounds::Line line;
    ReceiveMode receive;
};
inline Wiring WiringFrom(FuzzInput& in) {
    const std::uint8_t b = in.Byte();
    return {(b & 1) ? bounds::Line::Usb : bounds::Line::Serial, ReceiveModeFrom(b)};
}

// The caller's command, held in storage of exactly its size.
inline ExactBuffer CommandStorage(const sim::Bytes& command) {
    ExactBuffer apdu(command.size(), 0);
    std::copy(command.begin(), command.end(), apdu.data());
    return apdu;
}

// Powers up the card of slot ifd (0: card type 1, else 14); false when the ATR does not power
// up a card of the wanted protocol (T=1 or not).
inline bool PowerUpCard(FuzzBench& b, std::int32_t ifd, const sim::Bytes& atr, bool t1) {
    sim::Bytes reply = atr;
    reply.push_back(0x90);
    reply.push_back(0x00);
    b.reader.Prepare(sim::Frame(0x0F, 0x00, reply));
    b.reader.Prepare(sim::Frame(0x0F, 0x00, {0x90, 0x00}));
    Set_IFD(b.lib, ifd);
    std::uint8_t answer[kAtrBufferSize];
    std::int32_t length = 0;
    if (ICC_Power_Up(b.lib, answer, &length) != QV_OK) return false;
    CheckResponseTimeout(b.lib);
    const PortSlot& slot = b.lib.Slot(b.Slot());
    const std::uint8_t useT1 = ifd == 0 ? slot.UseT1Type1 : slot.UseT1Type14;
    return (useT1 != 0) == t1;
}

// The response of Exchange_APDU: exactly the 258 bytes a short APDU's answer can hold.
struct ApduOutput {
    ExactBuffer response{kMaxApduResponse, 0xA5};
    ExactBuffer length{sizeof(std::int32_t), 0xA5};
    std::int32_t* Length() { return reinterpret_cast<std::int32_t*>(length.data()); }
};

// Exchange_APDU as the caller passes it, timed against its bound.
inline ResultCode TimedApdu(FuzzBench& b, const char* name, const std::uint8_t* command,
                            std::int32_t length, std::uint8_t* response,
                            std::int32_t* responseLength, bounds::Ms bound) {
    return b.Timed(
        name, [&] { return Exchange_APDU(b.lib, command, length, response, responseLength); },
        [&] { return bound; });
}

// What every exchange leaves in its outputs: a length within the storage, nothing handed out
// on a failure.
inline void CheckApduOutput(ResultCode r, ApduOutput& out) {
    if (r == QV_NOT_SUPPORTED && out.length.All(0xA5)) return;
    const std::int32_t n = *out.Length();
    Check(n >= 0 && n <= kMaxApduResponse, "response length within a short APDU's answer");
    if (r != QV_OK && r != QV_STATUS_WORD) Check(n == 0, "a failed exchange hands out nothing");
}

}  // namespace qv::fuzz
