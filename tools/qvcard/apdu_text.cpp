/*
 * Turns typed hex text into the bytes of a short command APDU. One pass over the characters pairs
 * digits into bytes, then the byte count and the length byte P3 are checked against the whole
 * result. The first failure writes one sentence to *error and gives nullopt; on success *error is
 * left untouched.
 */
#include "apdu_text.h"

#include <cstdio>

namespace qvcard {

namespace {

constexpr std::size_t kHeader = 4;          // CLA INS P1 P2
constexpr std::size_t kLongestShort = 261;  // header, Lc, 255 data bytes, Le

bool Is_Separator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == '-' || c == '\r' || c == '\n';
}

int Hex_Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Anything outside printable ASCII is given as its hex value, so a stray tab-like control or one
// byte of a UTF-8 letter can't garble the message.
std::string Shown(char c) {
    char text[16];
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned char>(c));
    return text;
}

std::string Plural(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::optional<Bytes> Parse_Apdu(const std::string& text, std::string* error) {
    Bytes out;
    // -1 while no digit waits for its partner, otherwise the value 0 to 15 of a byte's first
    // digit.
    int high = -1;
    std::size_t digits = 0, highAt = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (Is_Separator(c)) {
            // Separators may stand only between whole bytes: "0 0A4" is refused for the digit at
            // position 1, while "00A4" needs no separator at all.
            if (high >= 0) {
                *error = "the digit at position " + std::to_string(highAt) +
                         " stands alone: every byte is two hex digits";
                return std::nullopt;
            }
            continue;
        }
        const int d = Hex_Digit(c);
        if (d < 0) {
            *error = Shown(c) + " at position " + std::to_string(i + 1) + " is not a hex digit";
            return std::nullopt;
        }
        ++digits;
        if (high < 0) {
            high = d;
            highAt = i + 1;
        } else {
            // For "A4", high is 10 and d is 4: 10 * 16 + 4 = 164, which is 0xA4.
            out.push_back(static_cast<std::uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    // Only the text's last digit can still be waiting here, since a separator after a lone digit
    // has already returned.
    if (high >= 0) {
        *error = "an odd number of hex digits (" + std::to_string(digits) +
                 "): every byte is two digits";
        return std::nullopt;
    }
    if (out.size() < kHeader) {
        *error = Plural(out.size(), "byte") + ": an APDU has at least 4 (CLA INS P1 P2)";
        return std::nullopt;
    }
    if (out.size() > kLongestShort) {
        *error = Plural(out.size(), "byte") + ": a short APDU has at most 261 (header, Lc, " +
                 "255 data bytes, Le)";
        return std::nullopt;
    }
    // Four bytes are case 1 and five case 2 (P3 is Le); longer, P3 is Lc and counts the data,
    // which an Le byte may follow.
    if (out.size() > 5) {
        // With P3 = 02 the APDU must have 7 bytes, or 8 when an Le byte follows the data.
        const std::size_t lc = out[4];
        if (out.size() != lc + 5 && out.size() != lc + 6) {
            char p3[8];
            std::snprintf(p3, sizeof p3, "%02X", out[4]);
            *error = "the length byte P3 = " + std::string(p3) + " announces " +
                     Plural(lc, "data byte") + ", so the APDU is " + std::to_string(lc + 5) +
                     " bytes long (" + std::to_string(lc + 6) + " with Le), not " +
                     std::to_string(out.size());
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace qvcard
