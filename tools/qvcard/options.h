// qvcard's command line: the command, its arguments and the options.
#pragma once

#include <string>
#include <vector>

#include "hex.h"

namespace qvcard {

using qv::sim::Bytes;

// Ports as InitCom numbers them: 1-4 COM1-COM4, 5 the (first) USB reader.
inline constexpr int kFirstPort = 1;
inline constexpr int kUsbPort = 5;
// Slots as the reader and the emulator number them: 1 (card type 1) and 2 (card type 14).
inline constexpr int kSlots = 2;

struct Options {
    int port = kFirstPort;
    int slot = 1;
    bool slotGiven = false;
    std::string device;  // --device: the device of this run for the chosen port
    bool deviceGiven = false;
    bool portGiven = false;
    bool trace = false;
    bool getResponse = false;
    bool sim = false;
    std::string simCard;
    std::string receive;  // --receive: frame or interval; empty for the default
    bool pcsc = false;        // --pcsc: through pcscd
    std::string pcscReader;   // its READER: an index or a name; empty for the first with a card
    bool plain = false;       // --plain: a response on one line of hex, whatever the output is
    bool once = false;        // --once: watch ends after one change
    std::string record;       // --record: the file the wire is recorded into; empty for none
    std::string command;
    std::vector<std::string> args;
    std::vector<Bytes> apdus;  // the apdu command's arguments, read before any reader is opened
};

// Reads the command line into o. Returns -1 to go on, or the exit status: 0 after --help or
// --version, 2 for bad usage (with the message printed).
int Parse_Options(int argc, char** argv, Options* o);
// Prints the message with a pointer to --help; returns 2, the exit status of bad usage.
int Usage_Error(const std::string& what);

}  // namespace qvcard
