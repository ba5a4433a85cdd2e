/*
 * Shows bytes either as one line of hex or as a dump with offsets and a text column.
 */
#include "hex_view.h"

#include <algorithm>
#include <cstdio>

namespace qvcard {

namespace {
constexpr std::size_t kPerLine = 16;
}  // namespace

std::string Printable(const std::uint8_t* bytes, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    return s;
}

std::string Hex_View(const std::string& prefix, const Bytes& bytes, bool dump) {
    // Exactly 16 bytes still fit one line, so a dump starts at 17.
    if (!dump || bytes.size() <= kPerLine) return prefix + qv::sim::ToHex(bytes) + "\n";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += kPerLine) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%04zX  ", at);
        // The last line may be short: 20 bytes give lines of 16 and 4.
        const std::size_t n = std::min(kPerLine, bytes.size() - at);
        std::string hex;
        for (std::size_t i = at; i < at + n; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", bytes[i]);
            hex += b;
        }
        // Each absent byte is replaced by three blanks, so 4 bytes get 36 and the text column
        // stays aligned.
        hex.append(3 * (kPerLine - n), ' ');
        out += prefix + offset + hex + " " + Printable(bytes.data() + at, n) + "\n";
    }
    return out;
}

}  // namespace qvcard
