#include "card/t1_route.h"

#include "card/card.h"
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

}  // namespace qv
