// What the driver does with a slot's card, each with the reader's lock held. Slots count
// from 1; lun names the channel in the log. Results are the handler's codes.
#pragma once

#include <cstdint>

#include "ifd_api.h"

#include "pcsc_reader.h"

namespace qv::pcsc {

// Makes the slot the Library's selected one (card type 1 for slot 1, 14 for slot 2). The
// Library's APDU exchange ends the other slot's T=1 exchange when the reader may still be in it.
void Select_Slot(Reader& r, int slot);

// IFD_POWER_UP and IFD_RESET power the card up (the reader knows no warm reset) and give the
// ATR without the reader's status bytes; IFD_POWER_DOWN switches it off.
RESPONSECODE Power_Slot(Reader& r, std::uint32_t lun, int slot, DWORD action, PUCHAR atr,
                        PDWORD atrLength);
// Powers the card up for the slot state; 0, or the library's result (QV_NOT_SUPPORTED for a
// memory card, which is switched off again). Logs failures unless quiet.
ResultCode Power_Up_Slot(Reader& r, std::uint32_t lun, int slot, bool quiet);

RESPONSECODE Slot_Presence(Reader& r, std::uint32_t lun, int slot);
// Right after the port opens: learns whether each slot holds a card, so that pcscd's first
// polls find both, and leaves the cards unpowered.
void Learn_Slots(Reader& r, std::uint32_t lun);

RESPONSECODE Transmit_To_Slot(Reader& r, std::uint32_t lun, int slot, const std::uint8_t* command,
                              DWORD commandLength, std::uint8_t* response, DWORD* responseLength);

}  // namespace qv::pcsc
