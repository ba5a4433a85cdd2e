// A slot's card that is a card in a PC/SC reader (any reader pcscd serves), reached through
// libpcsclite: its ATR is the slot's, every APDU the slot receives is transmitted to it as it
// is, a power-up is a reset (a connect, the first time) and a power-down an unpower.
#pragma once

#include <cstdint>
#include <string>

#include "external_card.h"

namespace qv::simtool {

class PcscCard final : public qv::emu::ExternalCard {
  public:
    // reader: the reader's name as pcscd gives it, or a part of it; empty for the first
    // reader pcscd lists.
    PcscCard(int slot, std::string reader) : slot_(slot), wanted_(std::move(reader)) {}
    ~PcscCard();
    PcscCard(const PcscCard&) = delete;
    PcscCard& operator=(const PcscCard&) = delete;

    // Reaches pcscd; false with the reason when it cannot be reached.
    bool Open(std::string* error);
    // Whether the reader holds a card, asked of pcscd at most every so often.
    bool Present();

    bool PowerUp(qv::emu::Bytes* atr) override;
    void PowerDown() override;
    bool Transmit(const qv::emu::Bytes& command, qv::emu::Bytes* response) override;

  private:
    bool Find_Reader();
    void Disconnect(unsigned long disposition);
    void Say(const std::string& what) const;

    int slot_;
    std::string wanted_;
    std::string reader_;  // the reader found, empty until then
    std::intptr_t context_ = 0;
    bool contextOpen_ = false;
    std::intptr_t card_ = 0;
    bool connected_ = false;
    unsigned long protocol_ = 0;
    bool present_ = false;
    std::uint64_t askedUs_ = 0;
    bool asked_ = false;
};

}  // namespace qv::simtool
