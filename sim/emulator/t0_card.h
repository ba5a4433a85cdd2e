// A T=0 card as the reader presents it: each frame is one whole command APDU and the reply
// is the response data and SW1 SW2. A case-4 command that has data to give answers 61 xx
// and leaves the data for GET RESPONSE; a case-2 command whose Le is not what the card holds
// answers 6C xx, as T=0 cards do.
#pragma once

#include "card_app.h"

namespace qv::emu {

class T0Card {
  public:
    void Reset() {
        held_.clear();
        heldSw_ = 0;
    }
    Bytes OnCommand(CardApp& app, const std::uint8_t* cmd, std::size_t n);

  private:
    Bytes GetResponse(const CommandApdu& a);

    Bytes held_;  // data waiting for GET RESPONSE
    std::uint16_t heldSw_ = 0;
};

}  // namespace qv::emu
