// T=1 blocks as they travel one per frame: the frame's control byte is the PCB, its data
// the INF.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace qv::emu {

struct T1Block {
    std::uint8_t pcb = 0;
    Bytes inf;
};

namespace pcb {
inline bool IsI(std::uint8_t p) {
    return (p & 0x80) == 0;
}
inline bool IsR(std::uint8_t p) {
    return (p & 0xC0) == 0x80;
}
inline bool IsS(std::uint8_t p) {
    return (p & 0xC0) == 0xC0;
}
inline int Ns(std::uint8_t p) {
    return (p >> 6) & 1;
}
inline bool More(std::uint8_t p) {
    return (p & 0x20) != 0;
}
inline int Nr(std::uint8_t p) {
    return (p >> 4) & 1;
}
inline int SType(std::uint8_t p) {
    return p & 0x1F;
}
inline bool SIsResponse(std::uint8_t p) {
    return (p & 0x20) != 0;
}

inline std::uint8_t I(int ns, bool more) {
    return static_cast<std::uint8_t>((ns ? 0x40 : 0) | (more ? 0x20 : 0));
}
inline std::uint8_t R(int nr, std::uint8_t error = 0) {
    return static_cast<std::uint8_t>(0x80 | (nr ? 0x10 : 0) | (error & 0x03));
}
inline constexpr std::uint8_t kRError = 0x02;  // "other error" in an R-block

inline constexpr int kResynch = 0, kIfs = 1, kAbort = 2, kWtx = 3;
inline constexpr std::uint8_t kResynchRequest = 0xC0, kResynchResponse = 0xE0;
inline constexpr std::uint8_t kIfsRequest = 0xC1, kIfsResponse = 0xE1;
inline constexpr std::uint8_t kAbortRequest = 0xC2, kAbortResponse = 0xE2;
inline constexpr std::uint8_t kWtxRequest = 0xC3, kWtxResponse = 0xE3;
}  // namespace pcb

}  // namespace qv::emu
