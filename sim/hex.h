// Byte strings and their hexadecimal spelling, for tests, the emulator and the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sim {

using Bytes = std::vector<std::uint8_t>;

// "3B 00", "3b00", "3B:00" and "3B-00" all read as 3B 00 (tabs and line breaks separate too);
// anything else that is not a hex digit or a separator, or a digit left alone, makes it
// unreadable.
std::optional<Bytes> ParseHex(std::string_view text);

// "3B 00 90 00".
std::string ToHex(const std::uint8_t* data, std::size_t n);
inline std::string ToHex(const Bytes& b) {
    return ToHex(b.data(), b.size());
}

}  // namespace qv::sim
