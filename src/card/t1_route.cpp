#include "card/t1_route.h"

#include "card/card.h"
#include "card/t1_blocks.h"
#include "link/link.h"

namespace qv {

void End_Other_T1_Exchange(Library& lib, std::uint8_t cardType) {
    const PortSlot* slot = lib.Current_Slot();
    if (!slot || slot->Route.ExchangeType == 0 || slot->Route.ExchangeType == cardType) return;
    // Answered, it ends the exchange (the transaction notes that); unanswered, the command
    // that follows meets the same silent reader and fails on its own.
    std::uint8_t reply[kReplyStorage];
    std::int32_t length = 0;
    Query_Card_Status(lib, reply, &length);
}

bool T1_Resync_Needed(const Library& lib, const PortSlot* slot) {
    if (lib.Settings.Resync == T1Resync::Always || !slot) return true;
    const std::uint8_t type = lib.rs.CardType;
    if (!T1_Link(*slot, type).Synced) return true;
    const T1Route& route = slot->Route;
    // A card whose blocks carry another address (slot 2's) is reached only while the reader
    // keeps the routing its resynchronisation set up, and a card pulled from that slot and put
    // back ends it unseen by the host: the next block would go to the other slot's card and be
    // carried out there. So such a card is resynchronised before every exchange.
    const bool ownAddress = static_cast<std::uint8_t>(type << 4) == t1::kBlockAddress;
    if (!ownAddress) return true;
    // A card with the blocks' own address needs none while the reader is in no other card's
    // exchange, or in its own.
    return !(route.ExchangeType == 0 || (route.ExchangeType == type && route.Routed));
}

}  // namespace qv
