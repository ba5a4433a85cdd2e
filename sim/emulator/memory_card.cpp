/*
 * Makes the bytes the reader reports for memory cards and about itself; the same MemoryLayout must
 * be given to both functions for the layout mark to match the field order.
 */
#include "memory_card.h"

#include <cstring>

namespace qv::emu {

namespace {
constexpr std::uint8_t kUnknownId[] = {0x5A, 0x5A, 0x00, 0x01};
constexpr std::uint8_t kFiller = 0x00;
}  // namespace

std::optional<Bytes> MemoryCardId(std::string_view name) {
    if (name == "unknown") return Bytes(std::begin(kUnknownId), std::end(kUnknownId));
    auto id = ParseHex(name);
    if (!id || (id->size() != 2 && id->size() != 4)) return std::nullopt;
    return id;
}

// Gives six bytes in either layout, with zeros for the field the id does not fill: a 2-byte id
// under FourByteFirst comes out as four zeros, then the id.
Bytes MemoryIdentification(const Bytes& id, MemoryLayout layout) {
    Bytes four(4, kFiller), two(2, kFiller);
    if (id.size() == 4) four = id;
    if (id.size() == 2) two = id;
    Bytes out;
    const Bytes& first = layout == MemoryLayout::TwoByteFirst ? two : four;
    const Bytes& second = layout == MemoryLayout::TwoByteFirst ? four : two;
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

Bytes ReaderInformation(MemoryLayout layout) {
    // "QVSIM 1.0" then the layout mark at 9 and 10, then the build.
    const char* text =
        layout == MemoryLayout::TwoByteFirst ? "QVSIM 1.0P1 2026" : "QVSIM 1.0M1 2026";
    return Bytes(text, text + std::strlen(text));
}

}  // namespace qv::emu
