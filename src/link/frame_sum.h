// The link frame's check value: every header and data byte added into a 16-bit sum that
// wraps at 65536, sent low byte first. Shared by the library and the reader emulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

inline std::uint16_t Frame_Sum(const std::uint8_t* bytes, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += bytes[i];
    return static_cast<std::uint16_t>(sum);
}

}  // namespace qv
