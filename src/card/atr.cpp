// Reading the protocol, T=1 field size and timing integers from the ATR, and the timing.
#include <algorithm>

#include "card/card.h"

namespace qv {

namespace {

// An interface byte that the ATR announces but the reply does not hold is taken as absent.
struct AtrReader {
    const ReaderState& rs;
    int p = 1;
    bool Next(std::uint8_t presenceBits, std::uint8_t bit, std::uint8_t* out) {
        if (!(presenceBits & bit) || p + 1 >= rs.AtrLength) return false;
        *out = rs.AtrBuffer[++p];
        return true;
    }
};

constexpr std::uint8_t kTaPresent = 0x10, kTbPresent = 0x20, kTcPresent = 0x40, kTdPresent = 0x80;

// Block waiting integers 10 to 15 are reserved; the largest defined one stands in for them.
constexpr std::uint8_t kMaxBwi = 9;
// The information field size ISO 7816-3 gives a card that names none.
constexpr std::uint8_t kDefaultIfsc = 32;

// A T=1 card whose ATR names no field size keeps the one an earlier card set; with none set
// (the port's slot still at its load value 0) it gets the default, which a later re-opening of
// the port then finds in the slot.
void Keep_Or_Default_Ifsc(Library& lib) {
    ReaderState& rs = lib.rs;
    if (rs.UseT1 == 0) return;
    if (rs.IFSC == 0) rs.IFSC = kDefaultIfsc;
    PortSlot* s = lib.CurrentSlot();
    if (s && s->IFSC == 0) s->IFSC = rs.IFSC;
}

}  // namespace

void Interpret_ATR(Library& lib) {
    ReaderState& rs = lib.rs;
    AtrReader atr{rs};
    const std::uint8_t t0 = rs.AtrLength > 1 ? rs.AtrBuffer[1] : 0;
    std::uint8_t b = 0;
    rs.TA1 = atr.Next(t0, kTaPresent, &b) ? b : 0x11;
    atr.Next(t0, kTbPresent, &b);
    atr.Next(t0, kTcPresent, &b);
    std::uint8_t td1 = 0;
    if (!atr.Next(t0, kTdPresent, &td1)) {
        rs.UseT1 = 0;
        return;
    }
    rs.UseT1 = td1 & 0x0F;
    std::uint8_t ta2 = 0;
    if (atr.Next(td1, kTaPresent, &ta2)) {
        // Specific mode: TA2 names the protocol; with bit 0x10 the default rate applies.
        rs.UseT1 = ta2 & 0x0F;
        if (ta2 & 0x10) rs.TA1 = 0x11;
    }
    atr.Next(td1, kTbPresent, &b);
    rs.WI = atr.Next(td1, kTcPresent, &b) ? b : 10;
    std::uint8_t td2 = 0;
    if (!atr.Next(td1, kTdPresent, &td2) || (td2 & 0x0F) != 1) {
        Keep_Or_Default_Ifsc(lib);
        return;
    }
    rs.IFSC = atr.Next(td2, kTaPresent, &b) ? (b > rs.IFSCLimit ? rs.IFSCLimit : b) : kDefaultIfsc;
    if (PortSlot* s = lib.CurrentSlot()) s->IFSC = rs.IFSC;
    rs.BWI = atr.Next(td2, kTbPresent, &b)
                 ? static_cast<std::uint8_t>(std::min(b >> 4, int{kMaxBwi}))
                 : 4;
}

void Compute_Timing(Library& lib) {
    ReaderState& rs = lib.rs;
    const std::uint32_t di = kDiTable[rs.TA1 & 0x0F];
    rs.EtuMicros = kFiTable[rs.TA1 >> 4] / (di * rs.CardClockMHz);
    if (rs.UseT1 == 0) {
        rs.WaitTimeMs = (std::uint32_t{rs.WI} * rs.EtuMicros * 96) / 100;
    } else {
        // Block waiting time 2^BWI x 960 x 372 / f in ms, plus 11 etu taken as ms.
        rs.WaitTimeMs = ((1u << rs.BWI) * 35712u) / (rs.CardClockMHz * 100u) + 11 * rs.EtuMicros;
    }
}

}  // namespace qv
