// What runs a processor card's commands: a whole command APDU in, the response (data, then
// SW1 SW2) out. The emulator's own application is one; a card outside the emulator another.
// How the command travelled (T=0 or a T=1 chain) is the card side's business.
#pragma once

#include <cstdint>

#include "bytes.h"

namespace qv::emu {

class CardCommands {
  public:
    virtual Bytes Execute(const std::uint8_t* command, std::size_t n) = 0;

  protected:
    ~CardCommands() = default;
};

}  // namespace qv::emu
