// A build without libpcsclite: a PC/SC card is refused when the emulator starts.
#include "pcsc_card.h"

namespace qv::simtool {

PcscCard::~PcscCard() = default;

bool PcscCard::Open(std::string* error) {
    *error = "slot " + std::to_string(slot_) +
             ": this qvreader-sim was built without libpcsclite, so no PC/SC reader's card";
    return false;
}
bool PcscCard::Present() {
    return false;
}
bool PcscCard::PowerUp(qv::emu::Bytes*) {
    return false;
}
void PcscCard::PowerDown() {}
bool PcscCard::Transmit(const qv::emu::Bytes&, qv::emu::Bytes*) {
    return false;
}

}  // namespace qv::simtool
