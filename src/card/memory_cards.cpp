/*
 * Tells memory cards apart by identification bytes in the reader's reply. The reader's information
 * bytes first decide which of two layouts the reply follows, and that choice fixes which table is
 * tried at the start of the reply and where the other is tried after it.
 */
#include "card/memory_cards.h"

#include <cstring>

namespace qv {

namespace {

struct Identification {
    std::uint8_t Bytes[4];
    std::uint8_t Size;
    std::uint8_t Code;
};

constexpr Identification kFourByteIds[] = {
    {{0xA2, 0x13, 0x10, 0x91}, 4, 0x96},
    {{0x92, 0x23, 0x10, 0x91}, 4, 0x94},
    {{0x2C, 0xAA, 0x55, 0xA0}, 4, 0x87},
    {{0x2C, 0xAA, 0x55, 0xA1}, 4, 0x53},
};
constexpr Identification kTwoByteIds[] = {
    {{0x86, 0x03}, 2, 0x90}, {{0x69, 0x35}, 2, 0x86}, {{0x31, 0x3A}, 2, 0x86},
    {{0x71, 0x56}, 2, 0x86}, {{0x72, 0x55}, 2, 0x85},
};

// Gives the code of the first row that matches at the given offset, or -1, which no 8-bit code can
// equal. Only Size bytes are compared, and a row that would run past length is skipped: at offset
// 2, a 4-byte row needs a reply of 6.
template <std::size_t N>
int Match(const Identification (&table)[N], const std::uint8_t* reply, std::uint32_t length,
          std::uint32_t at) {
    for (const Identification& id : table)
        if (at + id.Size <= length && std::memcmp(reply + at, id.Bytes, id.Size) == 0)
            return id.Code;
    return -1;
}

}  // namespace

namespace {

// The two reader-information bytes that tell which identification layout the reader's memory
// card replies use: a 'P' at the first, or a space there with a printable byte after it.
constexpr std::int32_t kInfoLayoutByte = 9;
constexpr std::int32_t kInfoLayoutNext = 10;
constexpr std::uint8_t kInfoLayoutP = 0x50;
constexpr std::uint8_t kInfoLayoutSpace = 0x20;

}  // namespace

bool Two_Byte_Id_First(ResultCode infoResult, const std::uint8_t* info, std::int32_t infoLength) {
    // The layout bytes are read only after a successful query of at least 11 bytes; otherwise the
    // four-byte layout is taken.
    if (infoResult != QV_OK || infoLength <= kInfoLayoutNext) return false;
    const std::uint8_t at = info[kInfoLayoutByte];
    return at == kInfoLayoutP ||
           (at == kInfoLayoutSpace && info[kInfoLayoutNext] > kInfoLayoutSpace);
}

int Identify_Memory_Card(const std::uint8_t* reply, std::uint32_t length, bool twoByteFirst) {
    const int first =
        twoByteFirst ? Match(kTwoByteIds, reply, length, 0) : Match(kFourByteIds, reply, length, 0);
    // A match at the start wins, and the second table is then not consulted.
    if (first >= 0) return first;
    return twoByteFirst ? Match(kFourByteIds, reply, length, 2)
                        : Match(kTwoByteIds, reply, length, 4);
}

}  // namespace qv
