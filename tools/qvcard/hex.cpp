/*
 * Converts between typed hex and bytes, refusing on input whatever is not whole two-digit bytes
 * and writing upper-case digits on output.
 */
#include "hex.h"

#include <cctype>
#include <cstdio>

namespace qvcard {

std::optional<Bytes> Parse_Hex(std::string_view text) {
    Bytes out;
    // The first digit of a byte while its second is awaited, or -1 between bytes.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t') {
            if (high >= 0) return std::nullopt;  // a byte split by a separator
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int v = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            // For "4F", high is 4 and v is 15, which gives 0x4F.
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    // An odd digit is left over, as in "00A". Empty text passes and gives an empty vector.
    if (high >= 0) return std::nullopt;
    return out;
}

std::string To_Hex(const std::uint8_t* data, std::size_t n, const char* separator) {
    std::string s;
    char buf[4];
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += separator;
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        s += buf;
    }
    return s;
}

}  // namespace qvcard
