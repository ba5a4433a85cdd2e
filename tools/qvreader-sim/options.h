// The command line of qvreader-sim.
#pragma once

#include <string>

#include "firmware.h"
#include "vicc_card.h"

namespace qv::simtool {

struct Options {
    std::string serialPath;  // --serial: where the link to the pseudo-terminal goes
    std::string usbPath;     // --usb: where the packet socket listens
    qv::emu::FirmwareConfig firmware;
    // --cardN vicc[:PORT]: the slot's card is a vicc process that connects to PORT.
    struct Vicc {
        bool used = false;
        std::uint16_t port = 0;
    } vicc[2];
    std::uint64_t viccWaitMs = ViccCard::kDefaultWaitMs;
    bool trace = false;
    bool strict = false;  // --strict: the T=1 cards hold the host to each APDU's case
    bool help = false;
    bool version = false;
};

// False with a message for the user when the command line cannot be used.
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);
std::string HelpText();

}  // namespace qv::simtool
