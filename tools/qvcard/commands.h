// The tool's commands on an opened reader; each returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace qvcard {

int Command_Atr(Session& s);
int Command_Apdu(Session& s, const std::vector<Bytes>& apdus);
// The exit status of `status` for an empty slot: a script tells it from a failure (1).
inline constexpr int kExitNoCard = 3;
// Card presence in the selected slot or reader: 0 with a card, kExitNoCard without.
int Command_Status(Session& s);
int Command_Info(Session& s);
int Command_Off(Session& s);
// Each card put in or taken out, with its ATR, until Ctrl-C or, with once, the first change;
// with stamps, each line begins with the time of day.
int Command_Watch(Session& s, bool once, bool stamps);
// A tour on the built-in emulator: both slots, a chained T=1 echo, presence, power-down.
int Command_Demo(Session& s);
// Each port with its device and whether a reader answers there; no reader is kept open.
int Command_List(const Options& o, qv::Os& os);

}  // namespace qvcard
