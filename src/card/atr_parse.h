// An answer-to-reset taken apart by its structure alone: TS, T0, every interface byte with
// its place, the historical bytes and the check byte, and how whole the bytes were. What the
// bytes mean for protocol and timing is the library's rules' matter (Interpret_ATR); qvcard
// shows the same structure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/reader_state.h"

namespace qv {

// The most bytes parsed: the reader's whole power-up reply, ATR and status word.
inline constexpr std::size_t kAtrParseLimit = kAtrBufferSize;
// Interface bytes stand from position 2 on.
inline constexpr int kAtrMaxInterfaceBytes = kAtrBufferSize - 2;
// T0's low nibble counts them.
inline constexpr int kAtrMaxHistorical = 15;

// In the order T0 and each TD announce them, by bits 0x10, 0x20, 0x40 and 0x80.
enum class AtrByteKind : std::uint8_t { TA, TB, TC, TD };

struct AtrInterfaceByte {
    AtrByteKind Kind;
    std::uint8_t Group;     // the i of TAi..TDi, from 1
    std::uint8_t Position;  // counted from TS at 0
    std::uint8_t Value;
};

// How the bytes hold the ATR; the first fault in byte order is the one named.
enum class AtrParse : std::uint8_t {
    Whole,             // every byte announced is there, a TCK where one belongs, nothing more
    Empty,             // not even TS
    NoFormatByte,      // TS alone
    InterfaceCut,      // the bytes end before an interface byte that T0 or a TD announced
    HistoricalCut,     // they end before the last historical byte T0 counts
    CheckByteMissing,  // a protocol other than T=0 is named, and no TCK follows
    CheckByteWrong,    // T0 to TCK do not give an exclusive-or of 0
    BytesAfter,        // more bytes follow the ATR
};

// The result in words, to follow "ATR " ("ATR ends before its interface bytes").
const char* Atr_Parse_Text(AtrParse result);

enum class AtrConvention : std::uint8_t { Direct, Inverse, Invalid };

struct ParsedAtr {
    AtrParse Result = AtrParse::Empty;
    // The bytes parsed, and the position after the ATR's last byte: what follows it there is
    // no part of it (the status word of a power-up reply).
    std::uint8_t ParsedLength = 0;
    std::uint8_t AtrEnd = 0;
    std::uint8_t TS = 0;
    AtrConvention Convention = AtrConvention::Invalid;
    std::uint8_t T0 = 0;
    AtrInterfaceByte Interface[kAtrMaxInterfaceBytes] = {};
    std::uint8_t InterfaceCount = 0;
    // T0 counts HistoricalCount; the bytes hold HistoricalHeld of them from HistoricalPosition.
    std::uint8_t HistoricalCount = 0;
    std::uint8_t HistoricalHeld = 0;
    std::uint8_t HistoricalPosition = 0;
    std::uint8_t Historical[kAtrMaxHistorical] = {};
    // A TCK belongs to an ATR that names any protocol but T=0.
    bool TckExpected = false;
    bool TckPresent = false;
    std::uint8_t Tck = 0;
    std::uint8_t TckPosition = 0;
    // The exclusive-or of T0 up to the byte before TCK: what TCK should be.
    std::uint8_t TckComputed = 0;
};

// Parses the first kAtrParseLimit bytes at most; an interface byte the bytes do not hold is
// absent, and so is everything after it.
ParsedAtr Parse_Atr(const std::uint8_t* bytes, std::size_t length);

// TAi, TBi, TCi or TDi, or nullptr when the ATR holds none.
const AtrInterfaceByte* Atr_Byte(const ParsedAtr& atr, AtrByteKind kind, int group);

}  // namespace qv
