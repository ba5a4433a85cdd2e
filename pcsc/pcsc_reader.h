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
    // The reader's last word on whether a card is there: a power-up's answer, or the card
    // status when it was known to speak for the slot. Known is clear until there is one, and
    // again when the word is to be had anew.
    bool Reported = false;
    bool Known = false;
    std::uint32_t KnownAtMs = 0;
    // A card pcscd was told of is gone, or was switched off behind the driver's back: the next
    // presence poll says "no card" before anything is learnt again, so that pcscd ends the
    // card's sessions and powers the card up anew when it is seen again.
    bool RemovalOwed = false;
    std::uint8_t Atr[kMaxAtr] = {};
    std::uint32_t AtrLength = 0;
    bool T1 = false;  // the protocol the card's ATR names
};

// Which slot the reader's card status speaks for, as far as the driver has learnt it. The
// command names no slot, and firmware differs: the slot last powered up, or slot 1 always.
enum class StatusReading { Unknown, LastPoweredUp, SlotOne };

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
    // The slot of the last power-up command the reader heard; 0 before any, or when one may
    // or may not have been heard.
    int StatusSlot = 0;
    StatusReading Reading = StatusReading::Unknown;
    // The slot whose T=1 exchange the reader may still be in: until a reader command ends it,
    // the reader takes every frame to the card address 10 for that slot's.
    int T1Slot = 0;
};

// Opens the reader's port as its address says; QV_OK or the library's failure. Forgets what was
// known of the slots.
ResultCode Open_Reader_Port(Reader& reader);
// Closes the port.
void Close_Reader_Port(Reader& reader);

}  // namespace qv::pcsc
