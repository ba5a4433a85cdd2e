// Byte strings as the emulator passes them around, and their hexadecimal spelling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::emu {

using Bytes = std::vector<std::uint8_t>;

// "3B 00", "3b00", "3B:00" all read as 3B 00; anything else that is not a hex digit or a
// separator (space, ':', '-') makes it unreadable.
std::optional<Bytes> ParseHex(std::string_view text);

// "3B 00 90 00".
std::string ToHex(const std::uint8_t* data, std::size_t n);
inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

}  // namespace qv::emu
