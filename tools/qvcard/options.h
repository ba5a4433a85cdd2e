// qvcard's command line: the command, its arguments and the options.
#pragma once

#include <string>
#include <vector>

#include "hex.h"

namespace qvcard {

using qv::sim::Bytes;

struct Options {
    int port = 1;
    int slot = 0;
    bool trace = false;
    bool getResponse = false;
    bool sim = false;
    std::string simCard;
    std::string command;
    std::vector<std::string> args;
    std::vector<Bytes> apdus;  // the apdu command's arguments, read before any reader is opened
};

// Reads the command line into o. Returns -1 to go on, or the exit status: 0 after --help or
// --version, 2 for bad usage (with the message printed).
int Parse_Options(int argc, char** argv, Options* o);
int Usage_Error(const std::string& what);

}  // namespace qvcard
