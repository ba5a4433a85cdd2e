// Taking an ATR apart by its structure: T0 and each TD announce the next group's interface
// bytes, T0 counts the historical bytes, and a TCK closes an ATR that names any protocol but
// T=0.
#include "card/atr_parse.h"

#include <algorithm>

namespace qv {

namespace {

constexpr std::uint8_t kDirectConvention = 0x3B;
constexpr std::uint8_t kInverseConvention = 0x3F;
// TD's low nibble names a protocol; T0's counts the historical bytes.
constexpr std::uint8_t kProtocolBits = 0x0F;
constexpr std::uint8_t kHistoricalCountBits = 0x0F;

AtrConvention Convention_Of(std::uint8_t ts) {
    if (ts == kDirectConvention) return AtrConvention::Direct;
    if (ts == kInverseConvention) return AtrConvention::Inverse;
    return AtrConvention::Invalid;
}

// The interface bytes from position 2 on, *end set after the last one held; false when the
// bytes end before one announced.
bool Parse_Interface_Bytes(const std::uint8_t* bytes, std::size_t n, ParsedAtr& a,
                           std::size_t* end) {
    std::size_t p = 2;
    std::uint8_t announced = a.T0 >> 4;
    // Each round is one group, and its TD alone can announce another; a group without TD leaves
    // next at 0 and ends the loop. With T0 0x95 the first group is TA1 and TD1, and a TD1 of 0x81
    // then announces only TD2.
    for (int group = 1; announced != 0; ++group) {
        std::uint8_t next = 0;
        for (int k = 0; k < 4; ++k) {
            if (!(announced & (1u << k))) continue;
            // This check also bounds Interface: each entry uses up one position from 2 on, and n
            // is at most kAtrParseLimit, so the array cannot overflow.
            if (p >= n) {
                *end = p;
                return false;
            }
            // The bit number doubles as the kind, so the order of AtrByteKind must stay TA, TB,
            // TC, TD.
            const auto kind = static_cast<AtrByteKind>(k);
            a.Interface[a.InterfaceCount++] = {kind, static_cast<std::uint8_t>(group),
                                               static_cast<std::uint8_t>(p), bytes[p]};
            if (kind == AtrByteKind::TD) {
                next = bytes[p] >> 4;
                // One TD naming another protocol is enough; a later TD that names T=0 does not
                // take it back.
                if ((bytes[p] & kProtocolBits) != 0) a.TckExpected = true;
            }
            ++p;
        }
        announced = next;
    }
    *end = p;
    return true;
}

}  // namespace

const char* Atr_Parse_Text(AtrParse result) {
    switch (result) {
        case AtrParse::Whole:
            return "well formed";
        case AtrParse::Empty:
            return "empty";
        case AtrParse::NoFormatByte:
            return "ends after TS";
        case AtrParse::InterfaceCut:
            return "ends before its interface bytes";
        case AtrParse::HistoricalCut:
            return "ends before its historical bytes";
        case AtrParse::CheckByteMissing:
            return "lacks its TCK";
        case AtrParse::CheckByteWrong:
            return "has a wrong TCK";
        case AtrParse::BytesAfter:
            return "is followed by more bytes";
    }
    // Reached only by a value outside the enumeration.
    return "of no known shape";
}

// Works front to back and returns at the first part that is cut short, with the fields found so
// far filled in.
ParsedAtr Parse_Atr(const std::uint8_t* bytes, std::size_t length) {
    ParsedAtr a;
    const std::size_t n = std::min(length, kAtrParseLimit);
    a.ParsedLength = static_cast<std::uint8_t>(n);
    // Stands for the early returns; a parse that gets past the check byte replaces it with the
    // real end.
    a.AtrEnd = a.ParsedLength;
    if (n == 0) {
        a.Result = AtrParse::Empty;
        return a;
    }
    a.TS = bytes[0];
    a.Convention = Convention_Of(a.TS);
    if (n == 1) {
        a.Result = AtrParse::NoFormatByte;
        return a;
    }
    a.T0 = bytes[1];
    std::size_t p = 0;
    if (!Parse_Interface_Bytes(bytes, n, a, &p)) {
        a.Result = AtrParse::InterfaceCut;
        return a;
    }

    a.HistoricalCount = a.T0 & kHistoricalCountBits;
    a.HistoricalPosition = static_cast<std::uint8_t>(p);
    // The subtraction cannot wrap, as a successful interface parse leaves p at n or below.
    a.HistoricalHeld = static_cast<std::uint8_t>(std::min<std::size_t>(a.HistoricalCount, n - p));
    std::copy(bytes + p, bytes + p + a.HistoricalHeld, a.Historical);
    p += a.HistoricalHeld;
    if (a.HistoricalHeld < a.HistoricalCount) {
        a.Result = AtrParse::HistoricalCut;
        return a;
    }

    if (a.TckExpected) {
        // TS is left out of the sum. For 3B 80 01 81, TD1 is 01 and names T=1, there are no
        // historical bytes, and 80 ^ 01 gives 81, which matches the TCK.
        for (std::size_t i = 1; i < p; ++i)
            a.TckComputed ^= bytes[i];
        if (p >= n) {
            a.Result = AtrParse::CheckByteMissing;
            return a;
        }
        a.TckPresent = true;
        a.Tck = bytes[p];
        a.TckPosition = static_cast<std::uint8_t>(p);
        ++p;
    }
    a.AtrEnd = static_cast<std::uint8_t>(p);
    if (a.TckPresent && a.Tck != a.TckComputed) {
        a.Result = AtrParse::CheckByteWrong;
    } else {
        // Compares the caller's length, not the capped n, so bytes beyond the parse limit count as
        // following too. A 4-byte ATR with a 2-byte status word gives BytesAfter with AtrEnd 4. A
        // wrong TCK is reported ahead of this.
        a.Result = length > p ? AtrParse::BytesAfter : AtrParse::Whole;
    }
    return a;
}

// A linear search in the order of the bytes; the pointer leads into atr and lives no longer than
// it does.
const AtrInterfaceByte* Atr_Byte(const ParsedAtr& atr, AtrByteKind kind, int group) {
    for (int i = 0; i < atr.InterfaceCount; ++i) {
        const AtrInterfaceByte& b = atr.Interface[i];
        if (b.Kind == kind && b.Group == group) return &b;
    }
    return nullptr;
}

}  // namespace qv
