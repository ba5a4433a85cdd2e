// Frames of the reader link: [address][control][length][data N][sum lo][sum hi], where N is
// the length byte plus 256 when control bit 0x08 is set and the sum adds every header and
// data byte into 16 bits.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace qv::emu {

inline constexpr std::uint8_t kCtrlLengthBit8 = 0x08;
inline constexpr std::size_t kMaxFrameData = 511;  // what a length byte and bit 8 can say

struct LinkFrame {
    std::uint8_t addr = 0;
    std::uint8_t ctrl = 0;  // as received, bit 0x08 included
    Bytes data;
};

// The frame as it goes on the wire. Control bit 0x08 is set from the data length, so a T=1
// PCB or a plain 0x00 can be passed as it is.
Bytes EncodeFrame(std::uint8_t addr, std::uint8_t ctrl, const Bytes& data);

// The reply address of a request address: its nibbles exchanged (F0 -> 0F, E0 -> 0E).
inline std::uint8_t SwapNibbles(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 4) | (a >> 4));
}

// Cuts frames out of the host's byte stream. Bytes that cannot start a frame are dropped, a
// candidate whose sum is wrong is given up one byte at a time, and a partial frame that is
// left standing when the line has been quiet for a while is thrown away, so that junk can
// delay the next frame but never swallow it.
class FrameParser {
  public:
    // Bytes that arrived (their last one) at atUs. Complete frames are appended to out.
    void Feed(std::uint64_t atUs, const std::uint8_t* data, std::size_t n,
              std::vector<LinkFrame>& out);
    void Clear() { pending_.clear(); }
    std::size_t Pending() const { return pending_.size(); }
    // Bytes dropped as unreadable since the start.
    std::uint64_t Dropped() const { return dropped_; }

    static constexpr std::uint64_t kStaleUs = 100'000;
    static constexpr std::size_t kMaxPending = 2048;

  private:
    // A frame at offset i: 1 complete and sound, 0 still incomplete, -1 impossible.
    int CandidateAt(std::size_t i, std::size_t* length) const;

    Bytes pending_;
    std::uint64_t lastUs_ = 0;
    std::uint64_t dropped_ = 0;
};

// Host frames start with a reader address (F0) or a card address (card type x 16).
inline bool IsRequestAddress(std::uint8_t a) {
    return a != 0 && (a & 0x0F) == 0;
}

}  // namespace qv::emu
