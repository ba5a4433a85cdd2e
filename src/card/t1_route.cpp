#include "card/t1_route.h"

#include "card/card.h"
#include "card/t1_blocks.h"
#include "link/link.h"

namespace qv {

void End_Other_T1_Exchange(Library& lib, std::uint8_t cardType) {
    const PortSlot* slot = lib.CurrentSlot();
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
    // The blocks reach this card when the reader was told so by the card's resynchronisation
    // and no reader command went out since, or when they carry the card's own address and the
    // reader is in no other card's exchange.
    const bool ownAddress = static_cast<std::uint8_t>(type << 4) == t1::kBlockAddress;
    return !((route.ExchangeType == type && route.Routed) ||
             (route.ExchangeType == 0 && ownAddress));
}

}  // namespace qv
