// The tool's commands on an opened reader; each returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace qvcard {

int Command_Atr(Session& s);
int Command_Apdu(Session& s, const std::vector<Bytes>& apdus);
// Card presence in the selected slot; the slot's card is powered up first unless this session
// did so last, because the reader answers for the slot last powered up.
int Command_Status(Session& s);
int Command_Info(Session& s);
int Command_Off(Session& s);
// A tour on the built-in emulator: both slots, a chained T=1 echo, presence, power-down.
int Command_Demo(Session& s);
// Each port with its device and whether a reader answers there; no reader is kept open.
int Command_List(const Options& o, qv::Os& os);

}  // namespace qvcard
