// T=1 block kinds and fields as they travel in the frame's control byte (the block's PCB).
#pragma once

#include <cstdint>

namespace qv::t1 {

// Every block of an exchange goes to node address 0x10, whatever the card type; only the
// resynchronisation request carries the frame address of the card's slot.
inline constexpr std::uint8_t kBlockAddress = 0x10;

inline constexpr std::uint8_t kIBlockNs = 0x40;
inline constexpr std::uint8_t kIBlockMore = 0x20;
inline constexpr std::uint8_t kRBlock = 0x80;
inline constexpr std::uint8_t kRBlockNr = 0x10;
inline constexpr std::uint8_t kResynchRequest = 0xC0;
inline constexpr std::uint8_t kIfsRequest = 0xC1;
inline constexpr std::uint8_t kSResponseBits = 0xE0;
inline constexpr std::uint8_t kIfsResponse = 0xE1;
inline constexpr std::uint8_t kAbortResponse = 0xE2;
inline constexpr std::uint8_t kWtxResponse = 0xE3;

inline constexpr std::uint8_t kSTypeIfs = 1;
inline constexpr std::uint8_t kSTypeAbort = 2;
inline constexpr std::uint8_t kSTypeWtx = 3;

inline bool Is_I_Block(std::uint8_t pcb) {
    return (pcb & 0x80) == 0;
}
inline bool Is_R_Block(std::uint8_t pcb) {
    return (pcb & 0xC0) == 0x80;
}
inline bool Is_S_Block(std::uint8_t pcb) {
    return (pcb & 0xC0) == 0xC0;
}
inline bool Is_S_Response(std::uint8_t pcb) {
    return (pcb & kSResponseBits) == kSResponseBits;
}
inline std::uint8_t S_Type(std::uint8_t pcb) {
    return pcb & 0x1F;
}
inline bool Ns(std::uint8_t pcb) {
    return (pcb & kIBlockNs) != 0;
}
inline bool Nr(std::uint8_t pcb) {
    return (pcb & kRBlockNr) != 0;
}
inline bool More(std::uint8_t pcb) {
    return (pcb & kIBlockMore) != 0;
}

// The R-block that names sequence number `n`.
inline std::uint8_t R_Block(bool n) {
    return n ? kRBlock | kRBlockNr : kRBlock;
}

// The longest a whole exchange may last: ample for a card that computes for a while under WTX,
// short of what looks like a hang.
inline constexpr std::uint32_t kExchangeBudgetMs = 300000;

// How much of an exchange's budget is left, by the Os clock (which may wrap).
struct Budget {
    std::uint32_t startMs;
    std::uint32_t spanMs;
    std::uint32_t LeftMs(std::uint32_t nowMs) const {
        const std::uint32_t elapsed = nowMs - startMs;
        return elapsed >= spanMs ? 0 : spanMs - elapsed;
    }
};

// Longest extra waiting time a WTX request can obtain. The request asks for 2^value x 100 ms,
// which reaches days from value 21 on and overflows 32 bits from 26.
inline constexpr std::uint32_t kWtxCeilingMs = 120000;

inline std::uint32_t Wtx_Extra_Ms(std::uint8_t value) {
    if (value >= 31) return kWtxCeilingMs;
    const std::uint64_t ms = (std::uint64_t{1} << value) * 100;
    return ms > kWtxCeilingMs ? kWtxCeilingMs : static_cast<std::uint32_t>(ms);
}

}  // namespace qv::t1
