// One reader of this kind: its own Library on the native Os, its own lock, and what the
// driver knows of its two slots.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device_name.h"
#include "device_os.h"
#include "lun.h"
#include "os/record/recording_os.h"
#include "state/library.h"

namespace qv::pcsc {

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

    // The address, and the device its port resolved to at the last open when that says more:
    // "qvreader:COM1 (/dev/ttyS0)".
    std::string Where() const;
    // Why the last open found no device ("No such file or directory"), or "".
    std::string Open_Error() const;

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
    // The reader is not open: not there yet, gone, or it stopped answering. A presence poll
    // opens it again, at most every 2 s after a failed open.
    bool Lost = false;
    bool OpenTried = false;  // an open has failed since the reader was last open
    std::uint32_t OpenTriedAtMs = 0;
    ResultCode LastOpen = QV_OK;  // the last open's result: each change is logged once
    bool Stopped = false;         // let go for good: pcscd closed it, or the process ends

    // Slots count from 1, as the reader numbers them (the Lun's slot 0 is slot 1).
    SlotState Slots[kSlotsPerReader];
    SlotState& Slot(int slot) { return Slots[slot - 1]; }
    // The slot of the last power-up command the reader heard; 0 before any, or when one may
    // or may not have been heard.
    int StatusSlot = 0;
    StatusReading Reading = StatusReading::Unknown;
};

// Opens the reader's port as its address says; QV_OK or the library's failure. Forgets what was
// known of the slots.
ResultCode Open_Reader_Port(Reader& reader);
// Closes the port.
void Close_Reader_Port(Reader& reader);

}  // namespace qv::pcsc
