/*
 * Builds the default ATRs and finds a card's protocol and IFSC by walking the interface bytes,
 * whose presence the high four bits of T0 and of each TD announce.
 */
#include "atr.h"

namespace qv::emu {

std::uint8_t AtrCheck(const Bytes& atr) {
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        x ^= atr[i];
    return x;
}

Bytes DefaultT0Atr() {
    return {0x3B, 0x95, 0x11, 0x40, 0x0A, 'Q', 'V', '-', 'T', '0'};
}

Bytes DefaultT1Atr() {
    Bytes atr = {0x3B, 0xD5, 0x11, 0xFF, 0x81, 0xB1, 0xFE, 0x45,
                 0x1F, 0x03, 'Q',  'V',  '-',  'T',  '1'};
    atr.push_back(AtrCheck(atr));
    return atr;
}

int AtrProtocol(const Bytes& atr) {
    if (atr.size() < 2) return 0;
    const std::uint8_t t0 = atr[1];
    // Counts from T0 past the bytes present: T0 0x95 announces TA1 and TD1, so TD1 is at index 3.
    std::size_t td1 = 1;
    for (std::uint8_t bit : {0x10, 0x20, 0x40})
        if (t0 & bit) ++td1;
    if (!(t0 & 0x80) || ++td1 >= atr.size()) return 0;
    const int offered = atr[td1] & 0x0F;
    if (!(atr[td1] & 0x10) || td1 + 1 >= atr.size()) return offered;
    return atr[td1 + 1] & 0x0F;  // TA2
}

std::uint8_t AtrIfsc(const Bytes& atr) {
    if (atr.size() < 2) return 32;
    std::size_t p = 1;
    std::uint8_t td = atr[1];  // T0 announces the first group like a TD
    int lastT = 0;
    for (int group = 1; p < atr.size(); ++group) {
        const bool hasTa = td & 0x10, hasTb = td & 0x20, hasTc = td & 0x40, hasTd = td & 0x80;
        if (hasTa) {
            ++p;
            if (p >= atr.size()) break;
            // In the default T=1 ATR, TD1 0x81 (index 4) and TD2 0xB1 (index 5) lead to TA3 0xFE
            // at index 6.
            if (group >= 3 && lastT == 1) return atr[p];
        }
        if (hasTb) ++p;
        if (hasTc) ++p;
        if (!hasTd) break;
        ++p;
        if (p >= atr.size()) break;
        td = atr[p];
        lastT = td & 0x0F;
    }
    return 32;
}

}  // namespace qv::emu
