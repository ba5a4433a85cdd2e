/*
 * Splits a short command APDU by its length alone, and joins a response's data and status word
 * into bytes.
 */
#include "apdu.h"

namespace qv::emu {

std::optional<CommandApdu> ParseCommandApdu(const std::uint8_t* b, std::size_t n) {
    if (n < 4) return std::nullopt;
    CommandApdu a;
    a.cla = b[0];
    a.ins = b[1];
    a.p1 = b[2];
    a.p2 = b[3];
    if (n == 4) return a;
    if (n == 5) {
        a.hasLe = true;
        a.le = b[4];
        return a;
    }
    // With Lc 2, seven bytes are a case 3 command and eight a case 4, the last being Le.
    const std::size_t lc = b[4];
    if (lc == 0) return std::nullopt;
    if (n == 5 + lc) {
        a.data.assign(b + 5, b + n);
        return a;
    }
    if (n == 6 + lc) {
        a.data.assign(b + 5, b + n - 1);
        a.hasLe = true;
        a.le = b[n - 1];
        return a;
    }
    return std::nullopt;
}

Bytes Response::Encode() const {
    Bytes out = data;
    out.push_back(static_cast<std::uint8_t>(sw >> 8));
    out.push_back(static_cast<std::uint8_t>(sw & 0xFF));
    return out;
}

}  // namespace qv::emu
