// A card outside the emulator, as a test scripts it: its ATR, an answer for every command,
// and a switch that makes it mute. It keeps what the firmware told it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "atr.h"
#include "external_card.h"
#include "firmware.h"

namespace qv::emu::test {

// vicc's ISO 7816 card's ATR: TA1 13, TD1 and TD2 naming T=1, no TA3 (IFSC 32).
inline Bytes ViccAtr() {
    return {0x3B, 0x95, 0x13, 0x81, 0x01, 0x80, 0x73, 0xFF, 0x01, 0x00, 0x0B};
}

class FakeExternalCard final : public ExternalCard {
  public:
    Bytes atr = ViccAtr();
    bool mute = false;
    // The answer to a command; by default the command itself, then 90 00.
    std::function<Bytes(const Bytes&)> answer = [](const Bytes& c) {
        Bytes r = c;
        r.insert(r.end(), {0x90, 0x00});
        return r;
    };
    std::vector<Bytes> commands;
    std::vector<std::string> events;  // "on", "off"

    bool PowerUp(Bytes* out) override {
        events.push_back("on");
        if (mute) return false;
        *out = atr;
        return true;
    }
    void PowerDown() override { events.push_back("off"); }
    bool Transmit(const Bytes& command, Bytes* response) override {
        commands.push_back(command);
        if (mute) return false;
        *response = answer(command);
        return true;
    }
};

inline FirmwareConfig OutsideCardIn(int slot, FakeExternalCard& card, Bytes atr = {}) {
    FirmwareConfig c;
    c.cards[slot - 1] = CardProfile{CardKind::External, std::move(atr), {}, false, &card};
    return c;
}

}  // namespace qv::emu::test
