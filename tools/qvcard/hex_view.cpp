#include "hex_view.h"

#include <cstdio>

namespace qvcard {

namespace {
constexpr std::size_t kPerLine = 16;
}  // namespace

std::string Hex_View(const std::string& prefix, const Bytes& bytes, bool dump) {
    if (!dump || bytes.size() <= kPerLine) return prefix + qv::sim::ToHex(bytes) + "\n";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += kPerLine) {
        char offset[24];
        std::snprintf(offset, sizeof offset, "%04zX  ", at);
        std::string hex, text;
        for (std::size_t i = at; i < at + kPerLine; ++i) {
            if (i >= bytes.size()) {
                hex += "   ";
                continue;
            }
            char b[4];
            std::snprintf(b, sizeof b, "%02X ", bytes[i]);
            hex += b;
            text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        }
        out += prefix + offset + hex + " " + text + "\n";
    }
    return out;
}

}  // namespace qvcard
