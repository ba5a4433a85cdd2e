// The tool's commands on an opened reader; each returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace qvcard {

int Command_Atr(Session& s);
int Command_Apdu(Session& s, const std::vector<Bytes>& apdus);
int Command_Script(Session& s, const std::vector<std::string>& args);
int Command_Status(Session& s);
int Command_Info(Session& s);
int Command_Off(Session& s);
// A tour on the built-in emulator: both slots, a chained T=1 echo, presence, power-down.
int Command_Demo(Session& s);

}  // namespace qvcard
