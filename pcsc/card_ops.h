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
// The card type of the slot's card, by which the Library keeps what it learnt of it.
inline std::uint8_t Slot_Card_Type(int slot) {
    return slot == 1 ? kCardTypeSlot1 : kCardTypeSlot2;
}

// IFD_POWER_UP and IFD_RESET power the card up (the reader knows no warm reset) and give the
// ATR without the reader's status bytes; IFD_POWER_DOWN switches it off. *atrLength is the
// room at atr on the way in: an ATR that does not fit is refused, and the card switched off
// again. It is 0 after anything but a power-up that gave the ATR.
RESPONSECODE Power_Slot(Reader& r, std::uint32_t lun, int slot, DWORD action, PUCHAR atr,
                        PDWORD atrLength);
// Powers the card up for the slot state; true when it is powered and its ATR held. What stood
// in the way (the library's result, a memory card, which is switched off again, or an answer
// that holds no ATR) is logged unless quiet; `result`, when given, gets the power-up's own.
bool Power_Up_Slot(Reader& r, std::uint32_t lun, int slot, bool quiet,
                   ResultCode* result = nullptr);

RESPONSECODE Slot_Presence(Reader& r, std::uint32_t lun, int slot);
// Right after the port opens: learns whether each slot holds a card, so that pcscd's first
// polls find both, and leaves the cards unpowered.
void Learn_Slots(Reader& r, std::uint32_t lun);

// The slot the card status speaks for now; 0 when that is not known.
int Status_Speaks_For(const Reader& r);
// The reader's word on whether the slot holds a card. A card pcscd may hold that is gone is
// owed to pcscd as a removal.
void Learn_Presence(Reader& r, int slot, bool present);
// What the result of a power-up of the slot says of its card: Learn_Presence's word, or nothing
// when the link failed.
enum class CardWord { Present, Absent, Unheard };
CardWord Power_Up_Word(const Reader& r, int slot, ResultCode res);
// Whether an exchange that ended in the status-word result was answered by the reader's own
// report that the card is gone or unpowered (first byte 70 or FF; not the T=1 no-block reports).
bool Card_Reported_Gone(const Reader& r, ResultCode res);
// The reader answered an exchange for the slot's card with such a report: the card the driver
// powered is gone, or was taken out and put back.
void Card_Lost(Reader& r, int slot);

RESPONSECODE Transmit_To_Slot(Reader& r, std::uint32_t lun, int slot, const std::uint8_t* command,
                              DWORD commandLength, std::uint8_t* response, DWORD* responseLength);

}  // namespace qv::pcsc
