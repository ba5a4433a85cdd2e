// How a reply frame from the reader begins: what the host's receive and the wire recording
// both need to find a frame among the bytes that arrived.
#pragma once

#include <cstdint>

namespace qv {

// The header's control byte carries the ninth bit of the data length.
inline constexpr std::uint8_t kCtrlLengthBit8 = 0x08;

// Besides the reply address expected, the addresses a reply may come from start a frame.
inline constexpr std::uint8_t kReplyAddresses[] = {0x00, 0x01, 0x0E, 0x0F};

inline bool Is_Reply_Start(std::uint8_t b, std::uint8_t expected) {
    if (b == expected) return true;
    for (const std::uint8_t a : kReplyAddresses)
        if (b == a) return true;
    return false;
}

}  // namespace qv
