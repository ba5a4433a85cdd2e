/*
 * Gives out handles for shared Devices from a fixed array of slots, under one mutex. Add bumps the
 * slot's generation, SlotOf checks it on each lookup, and Remove empties the slot for reuse.
 */
#include "os/posix/handle_table.h"

#include <utility>

#include "os/posix/device.h"

namespace qv::posix {

namespace {

// The low byte holds slot + 1 (never 0, never 0xFF), so a handle is neither kNullHandle nor
// kInvalidHandle.
constexpr int kSlotBits = 8;
constexpr Handle kSlotMask = (Handle{1} << kSlotBits) - 1;

// Slot 0 in generation 1 gives 0x101; its next occupant gets 0x201.
Handle MakeHandle(int slot, std::uint32_t generation) {
    return (static_cast<Handle>(generation) << kSlotBits) | static_cast<Handle>(slot + 1);
}

}  // namespace

Handle HandleTable::Add(std::shared_ptr<Device> device) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int slot = 0; slot < kSlots; ++slot) {
        if (devices_[slot]) continue;
        devices_[slot] = std::move(device);
        return MakeHandle(slot, ++generations_[slot]);
    }
    return kInvalidHandle;
}

int HandleTable::SlotOf(Handle h) const {
    const Handle low = h & kSlotMask;
    // Turns away kNullHandle (low byte 0) and kInvalidHandle (low byte 0xFF, above kSlots) before
    // devices_ is indexed.
    if (low == 0 || low > static_cast<Handle>(kSlots)) return -1;
    const int slot = static_cast<int>(low) - 1;
    if (!devices_[slot] || MakeHandle(slot, generations_[slot]) != h) return -1;
    return slot;
}

std::shared_ptr<Device> HandleTable::Find(Handle h) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const int slot = SlotOf(h);
    return slot < 0 ? nullptr : devices_[slot];
}

std::shared_ptr<Device> HandleTable::Remove(Handle h) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int slot = SlotOf(h);
    // Moving out leaves the slot null, which Add takes as free; the generation stays, so the next
    // Add goes one beyond it.
    return slot < 0 ? nullptr : std::move(devices_[slot]);
}

}  // namespace qv::posix
