/*
 * Turns hex text into bytes and back. Parsing holds the first digit of a pair between loop turns
 * and gives up at the first bad character; what printing produces can be parsed again.
 */
#include "hex.h"

namespace qv::sim {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSeparator(char c) {
    return c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::optional<Bytes> ParseHex(std::string_view text) {
    Bytes out;
    // Holds the pending first digit, -1 when none: "3B" stores 3, then pushes 3 * 16 + 11 = 59.
    int high = -1;
    for (char c : text) {
        if (IsSeparator(c)) {
            if (high >= 0) return std::nullopt;  // a lone digit before a separator
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // An odd digit at the end fails, but empty text gives an empty result, not a failure.
    if (high >= 0) return std::nullopt;
    return out;
}

std::string ToHex(const std::uint8_t* data, std::size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s.push_back(' ');
        s.push_back(kDigits[data[i] >> 4]);
        s.push_back(kDigits[data[i] & 0x0F]);
    }
    return s;
}

}  // namespace qv::sim
