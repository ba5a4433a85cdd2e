// Hex in and out, as people type and read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvcard {

using Bytes = std::vector<std::uint8_t>;

// "00A40400", "00 A4 04 00" and "00:A4:04:00" alike; nullopt for anything else.
std::optional<Bytes> Parse_Hex(std::string_view text);
std::string To_Hex(const std::uint8_t* data, std::size_t n, const char* separator = " ");
inline std::string To_Hex(const Bytes& b, const char* separator = " ") {
    return To_Hex(b.data(), b.size(), separator);
}

}  // namespace qvcard
