// A Lun as pcscd gives it: the reader's id in the upper 16 bits, the slot's index (from 0) in
// the lower 16.
#pragma once

#include <cstdint>

namespace qv::pcsc {

inline constexpr int kSlotsPerReader = 2;
inline constexpr std::uint32_t kLunSlotBits = 0xFFFFu;

inline std::uint32_t Reader_Id(std::uint32_t lun) {
    return lun >> 16;
}
// The slot index as the Lun holds it, whether or not the reader has that slot.
inline std::uint32_t Lun_Slot_Index(std::uint32_t lun) {
    return lun & kLunSlotBits;
}
// The reader's slot number (1 or 2) for a Lun, 0 for a slot the reader does not have.
inline int Slot_Of(std::uint32_t lun) {
    const std::uint32_t s = Lun_Slot_Index(lun);
    return s < kSlotsPerReader ? static_cast<int>(s) + 1 : 0;
}
// The Lun of another slot (numbered from 1) of the same reader.
inline std::uint32_t Slot_Lun(std::uint32_t lun, int slot) {
    return (lun & ~kLunSlotBits) | static_cast<std::uint32_t>(slot - 1);
}

}  // namespace qv::pcsc
