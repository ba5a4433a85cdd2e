// A slot's card that lives outside the emulator, such as a vicc virtual card. The firmware
// asks it for its ATR at power-up and hands it every whole command APDU the slot receives
// (a T=0 command, or what a T=1 chain carried). The I/O is not the emulator's: the process
// behind this interface does it and bounds every wait, so that a card that does not answer
// gives false, never a hang.
#pragma once

#include "card_commands.h"

namespace qv::emu {

class ExternalCard {
  public:
    // Power on (or reset a powered card) and the card's ATR; false when none came.
    virtual bool PowerUp(Bytes* atr) = 0;
    virtual void PowerDown() = 0;
    // One command APDU and the card's response; false when none came.
    virtual bool Transmit(const Bytes& command, Bytes* response) = 0;

  protected:
    ~ExternalCard() = default;
};

// The largest response a short command APDU can bring: 256 data bytes and the status word.
inline constexpr std::size_t kMaxExternalResponse = 258;

// An outside card's commands as a card side runs them. A response that is missing, shorter
// than a status word or longer than a short APDU's marks the card mute: the firmware then
// answers with its own report instead.
class ExternalCommands final : public CardCommands {
  public:
    explicit ExternalCommands(ExternalCard& card) : card_(card) {}
    Bytes Execute(const std::uint8_t* command, std::size_t n) override {
        Bytes r;
        if (!card_.Transmit(Bytes(command, command + n), &r) || r.size() < 2 ||
            r.size() > kMaxExternalResponse) {
            mute_ = true;
            return {};
        }
        return r;
    }
    bool Mute() const { return mute_; }

  private:
    ExternalCard& card_;
    bool mute_ = false;
};

}  // namespace qv::emu
