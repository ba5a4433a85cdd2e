// One reader of this kind: its own Library on the native Os, its own lock, and what the
// driver knows of its two slots.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "device_name.h"
#include "device_os.h"
#include "os/record/recording_os.h"
#include "state/library.h"

namespace qv::pcsc {

inline constexpr int kSlotsPerReader = 2;
inline constexpr int kMaxAtr = 33;

struct SlotState {
    // The driver powered the card and nothing since says it is off or gone.
    bool Powered = false;
    // The reader's last word on the slot, from a time its card status spoke for it.
    bool Reported = false;
    // When the driver last powered the slot up only to learn whether a card is there.
    bool Probed = false;
    std::uint32_t ProbedAtMs = 0;
    std::uint8_t Atr[kMaxAtr] = {};
    std::uint32_t AtrLength = 0;
    bool T1 = false;  // the protocol the card's ATR names
};

struct Reader {
    // On the native Os, seen through the reader's address.
    Reader(std::uint32_t id, const ReaderAddress& address);
    // On an Os of the caller's (a test's SimOs), which outlives the reader.
    Reader(std::uint32_t id, const ReaderAddress& address, qv::Os& os);

    // Held by every operation: pcscd's threads never meet inside the Library.
    std::mutex Lock;
    const std::uint32_t Id;  // the Lun's upper 16 bits
    const ReaderAddress Address;

  private:
    std::unique_ptr<DeviceOs> ownOs_;
    // The reader's wire recorded, when QVREADER_RECORD names a file.
    std::unique_ptr<RecordingOs> record_;

  public:
    qv::Os& Os;
    std::unique_ptr<Library> Lib;
    std::uint32_t Channels = 0;  // bit n: pcscd has opened slot n
    bool Lost = false;           // the reader stopped answering; reopened at the next poll

    // Slots count from 1, as the reader numbers them (the Lun's slot 0 is slot 1).
    SlotState Slots[kSlotsPerReader];
    SlotState& Slot(int slot) { return Slots[slot - 1]; }
    // The slot the card status speaks for: the one last powered up; 0 before any.
    int StatusSlot = 0;
    // The slot whose T=1 exchange the reader may still be in: until a reader command ends it,
    // the reader takes every frame to the card address 10 for that slot's.
    int T1Slot = 0;
};

// Opens the reader's port as its address says; 0 or the library's result. Forgets what was
// known of the slots.
ResultCode Open_Reader_Port(Reader& reader);
// Closes the port.
void Close_Reader_Port(Reader& reader);

}  // namespace qv::pcsc
