#include "commands.h"

#include <cstdio>

#include "card/card.h"
#include "interface/interface.h"
#include "link/link.h"
#include "qvreader/qvreader.h"

namespace qvcard {

int Command_Atr(Session& s) {
    return s.Power_Up(true) ? 0 : 1;
}

int Command_Apdu(Session& s, const std::vector<Bytes>& apdus) {
    if (!s.Power_Up(false)) return 1;
    for (const Bytes& apdu : apdus)
        if (!s.Send(apdu)) return 1;
    return 0;
}

int Command_Status(Session& s) {
    if (s.Powered_Slot() != s.Slot()) {
        // Its result does not matter here (an empty slot fails): what counts is that the
        // reader's card status now is about this slot.
        std::uint8_t answer[64];
        std::int32_t length = 0;
        qv::ICC_Power_Up(s.Lib(), answer, &length);
    }
    const std::string slot = "slot " + std::to_string(s.Slot());
    std::uint8_t present = 0;
    const std::int32_t r = qv::Check_Card_Insert(s.Lib(), &present);
    if (r != QV_OK) {
        s.Fail(slot + ": card status failed: " + s.Reader_Failure(r));
        return 1;
    }
    std::printf("%s: %s\n", slot.c_str(), present ? "card present" : "no card");
    return 0;
}

int Command_Info(Session& s) {
    std::uint8_t reply[qv::kReplyStorage];
    std::int32_t length = 0;
    const std::int32_t r = qv::Query_Reader_Info(s.Lib(), reply, &length);
    if (r != QV_OK) {
        s.Fail("reader information failed: " + Failure_Text(r, reply, length));
        return 1;
    }
    std::string text;
    for (std::int32_t i = 0; i + 2 < length; ++i)
        text += (reply[i] >= 0x20 && reply[i] < 0x7F) ? static_cast<char>(reply[i]) : '.';
    std::printf("Reader information: %s\n  \"%s\"\n", qv::sim::ToHex(reply, length).c_str(),
                text.c_str());
    return 0;
}

int Command_Off(Session& s) {
    const std::int32_t r = qv::ICC_Power_Down(s.Lib());
    s.Forget_Power();
    const std::string slot = "slot " + std::to_string(s.Slot());
    if (r != QV_OK) {
        s.Fail(slot + ": power-down failed: " + s.Reader_Failure(r));
        return 1;
    }
    std::printf("%s: card powered down\n", slot.c_str());
    return 0;
}

}  // namespace qvcard
