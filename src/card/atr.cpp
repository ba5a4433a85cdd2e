// The library's rules over a parsed ATR: the protocol, the rate, the waiting integers and the
// T=1 field size, with the values the rules take where the ATR gives none; and the timing.
#include <algorithm>

#include "card/atr_parse.h"
#include "card/card.h"

namespace qv {

namespace {

// What the rules take for a value the ATR leaves out.
constexpr std::uint8_t kDefaultTa1 = 0x11;  // Fi 372, Di 1
constexpr std::uint8_t kDefaultWi = 10;
constexpr std::uint8_t kDefaultBwi = 4;
// The information field size ISO 7816-3 gives a card that names none.
constexpr std::uint8_t kDefaultIfsc = 32;
// Block waiting integers 10 to 15 are reserved; the largest defined one stands in for them.
constexpr std::uint8_t kMaxBwi = 9;

constexpr std::uint8_t kProtocolBits = 0x0F;
constexpr std::uint8_t kT1 = 1;
// TA2, the specific mode: its low nibble names the protocol, and with this bit set the
// default rate applies in place of TA1's.
constexpr std::uint8_t kTa2DefaultRate = 0x10;

std::uint8_t Value_Or(const ParsedAtr& atr, AtrByteKind kind, int group, std::uint8_t absent) {
    const AtrInterfaceByte* b = Atr_Byte(atr, kind, group);
    return b ? b->Value : absent;
}

// A T=1 card whose ATR names no field size keeps the one an earlier card set; with none set
// (the port's slot still at its load value 0) it gets the default, which a later re-opening of
// the port then finds in the slot.
void Keep_Or_Default_Ifsc(Library& lib) {
    ReaderState& rs = lib.rs;
    if (rs.UseT1 == 0) return;
    if (rs.IFSC == 0) rs.IFSC = kDefaultIfsc;
    PortSlot* s = lib.Current_Slot();
    if (s && s->IFSC == 0) s->IFSC = rs.IFSC;
}

}  // namespace

// The reply is parsed whole, status word and all: the rules read an interface byte as far as
// the reply goes, never past it, and look at neither the historical bytes nor TCK. Nothing
// after TB3 counts.
void Interpret_ATR(Library& lib) {
    ReaderState& rs = lib.rs;
    const ParsedAtr atr = Parse_Atr(rs.AtrBuffer, rs.AtrLength);
    rs.TA1 = Value_Or(atr, AtrByteKind::TA, 1, kDefaultTa1);
    const AtrInterfaceByte* td1 = Atr_Byte(atr, AtrByteKind::TD, 1);
    if (!td1) {
        rs.UseT1 = 0;
        return;
    }
    rs.UseT1 = td1->Value & kProtocolBits;
    if (const AtrInterfaceByte* ta2 = Atr_Byte(atr, AtrByteKind::TA, 2)) {
        rs.UseT1 = ta2->Value & kProtocolBits;
        if (ta2->Value & kTa2DefaultRate) rs.TA1 = kDefaultTa1;
    }
    rs.WI = Value_Or(atr, AtrByteKind::TC, 2, kDefaultWi);
    const AtrInterfaceByte* td2 = Atr_Byte(atr, AtrByteKind::TD, 2);
    if (!td2 || (td2->Value & kProtocolBits) != kT1) {
        Keep_Or_Default_Ifsc(lib);
        return;
    }
    const AtrInterfaceByte* ta3 = Atr_Byte(atr, AtrByteKind::TA, 3);
    rs.IFSC = ta3 ? std::min(ta3->Value, rs.IFSCLimit) : kDefaultIfsc;
    if (PortSlot* s = lib.Current_Slot()) s->IFSC = rs.IFSC;
    const AtrInterfaceByte* tb3 = Atr_Byte(atr, AtrByteKind::TB, 3);
    rs.BWI = tb3 ? std::min(static_cast<std::uint8_t>(tb3->Value >> 4), kMaxBwi) : kDefaultBwi;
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
