// Handles of open devices. A handle names a slot and the generation of its occupant, so a
// handle kept after CloseHandle never reaches a device opened later in the same slot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "os/os.h"

namespace qv::posix {

struct Device;

class HandleTable {
  public:
    // kInvalidHandle when every slot is taken.
    Handle Add(std::shared_ptr<Device> device);
    // Null for a handle that names no open device.
    std::shared_ptr<Device> Find(Handle h) const;
    // Takes the device out; it is closed once the last call still using it returns.
    std::shared_ptr<Device> Remove(Handle h);

    static constexpr int kSlots = 64;

  private:
    // The slot index of a handle that names an occupied slot, else -1. Needs mutex_ held.
    int SlotOf(Handle h) const;

    mutable std::mutex mutex_;
    std::shared_ptr<Device> devices_[kSlots];
    std::uint32_t generations_[kSlots] = {};
};

}  // namespace qv::posix
