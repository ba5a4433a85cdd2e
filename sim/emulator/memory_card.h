// Synchronous memory cards, known to the host by identification bytes that the reader
// returns on a memory-card power-up. A card has a four-byte or a two-byte identification;
// the reply carries a four-byte and a two-byte field in the order the reader-information
// reply announces, the unused field filled with bytes that match no family.
#pragma once

#include <optional>
#include <string_view>

#include "bytes.h"

namespace qv::emu {

enum class MemoryLayout {
    FourByteFirst,  // reader information byte 9 neither 'P' nor ' ' followed by > 0x20
    TwoByteFirst,   // reader information byte 9 'P'
};

// Families the host recognises, by identification: A2131091, 92231091, 2CAA55A0, 2CAA55A1,
// 8603, 6935, 313A, 7156, 7255; and "unknown", whose bytes match none of them.
// A name is the identification in hex (either case) or "unknown"; other hex of 2 or 4 bytes
// is taken as it stands too.
std::optional<Bytes> MemoryCardId(std::string_view name);

// The six identification bytes (four-byte field and two-byte field) in the layout's order.
Bytes MemoryIdentification(const Bytes& id, MemoryLayout layout);

// The reader-information reply data (without the status word): 16 bytes whose bytes 9 and
// 10 announce the layout.
Bytes ReaderInformation(MemoryLayout layout);

}  // namespace qv::emu
