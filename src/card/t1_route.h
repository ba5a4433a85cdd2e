// Which card the reader's T=1 blocks reach. The reader sends every T=1 block to the card
// address 10, whichever slot holds the card, and after a resynchronisation to a card's address
// takes every frame to 10 for that card's until a reader command ends the exchange.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

// Before a card command to the card of `cardType`: ends, with a reader command (the card
// status, which changes nothing), a T=1 exchange of another card that the reader may still be
// in, so that this command's frames reach its own card. Nothing is sent otherwise.
void End_Other_T1_Exchange(Library& lib, std::uint8_t cardType);

// Whether the T=1 exchange with the card of CardType in `slot` (nullptr: none known) must open
// with a resynchronisation: always where the settings say so; otherwise when the card's link is
// not known (after a power-up or an exchange that failed) or when the reader must learn again
// that the blocks at the card address are this card's.
bool T1_Resync_Needed(const Library& lib, const PortSlot* slot);

}  // namespace qv
