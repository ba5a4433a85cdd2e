// The command line of qvreader-sim.
#pragma once

#include <string>

#include "firmware.h"
#include "replay.h"
#include "vicc_card.h"

namespace qv::simtool {

struct Options {
    std::string serialPath;  // --serial: where the link to the pseudo-terminal goes
    std::string usbPath;     // --usb: where the packet socket listens
    qv::emu::FirmwareConfig firmware;
    std::string emulatorOption;  // the first option given that configures the emulator
    std::string replayPath;      // --replay: the recording whose reader side is played
    qv::emu::ReplayOptions replay;
    // --cardN vicc[:PORT]: the slot's card is a vicc process that connects to PORT.
    struct Vicc {
        bool used = false;
        std::uint16_t port = 0;
    } vicc[2];
    std::uint64_t viccWaitMs = ViccCard::kDefaultWaitMs;
    // --cardN pcsc[:READER]: the slot's card is the card in a PC/SC reader.
    struct Pcsc {
        bool used = false;
        std::string reader;
    } pcsc[2];
    bool trace = false;
    bool strict = false;  // --strict: the T=1 cards hold the host to each APDU's case
    bool help = false;
    bool version = false;
};

// How a replay ended: every host frame as recorded (or, lenient, in its place); a host frame
// that differed, or came after the recording's last; the run ended before the recording did.
inline constexpr int kExitReplayed = 0;
inline constexpr int kExitReplayDiffered = 3;
inline constexpr int kExitReplayUnfinished = 4;

// False with a message for the user when the command line cannot be used.
bool ParseOptions(int argc, char** argv, Options* out, std::string* error);
std::string HelpText();

}  // namespace qv::simtool
