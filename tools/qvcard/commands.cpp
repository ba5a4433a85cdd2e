/*
 * Runs the commands that need one or a few calls on a session whose reader is already open, and
 * turns each outcome into an exit status. The direct reader calls hand back a failure text, which
 * goes to Fail before the command returns 1. Presence has a third outcome, the empty slot, with a
 * status of its own.
 */
#include "commands.h"

#include <cstdio>

#include "hex.h"
#include "hex_view.h"

namespace qvcard {

int Command_Atr(Session& s) {
    return s.Power_Up(true) ? 0 : 1;
}

int Command_Apdu(Session& s, const std::vector<Bytes>& apdus) {
    if (!s.Power_Up(false)) return 1;
    // An error status such as 6A82 still tests true, so the next APDU goes out; only a false
    // result from Send ends the run.
    for (const Bytes& apdu : apdus)
        if (!s.Send(apdu)) return 1;
    return 0;
}

int Command_Status(Session& s) {
    std::string failure;
    const Presence p = s.Reader().Card_Status(&failure);
    if (p == Presence::Failed) {
        s.Fail(s.Where() + ": " + failure);
        return 1;
    }
    std::printf("%s: %s\n", s.Where().c_str(), p == Presence::Present ? "card present" : "no card");
    return p == Presence::Present ? 0 : kExitNoCard;
}

int Command_Info(Session& s) {
    if (!s.Has(WireFeature::Info)) return 1;
    Bytes reply;
    std::string failure;
    if (!s.Reader().Reader_Info(&reply, &failure)) {
        s.Fail(failure);
        return 1;
    }
    // The text of the reply, without its two status bytes.
    const std::string text = Printable(reply.data(), reply.size() > 2 ? reply.size() - 2 : 0);
    std::printf("Reader information: %s\n  \"%s\"\n", qv::sim::ToHex(reply).c_str(), text.c_str());
    return 0;
}

int Command_Off(Session& s) {
    std::string failure;
    if (!s.Reader().Power_Down(&failure)) {
        s.Fail(s.Where() + ": " + failure);
        return 1;
    }
    std::printf("%s: card powered down\n", s.Where().c_str());
    return 0;
}

}  // namespace qvcard
