// Whether a slot holds a card. The reader's card status speaks only for the slot last powered
// up; the driver asks it for that slot, and answers for the other from what the reader has
// said or done: a card the driver holds powered is there, an unpowered slot is powered up
// now and then to learn (never while the other slot's powered card is the one the status
// watches), and otherwise the reader's last word on the slot stands.
#include "card/card.h"
#include "card_ops.h"
#include "log.h"
#include "qvreader/qvreader.h"

namespace qv::pcsc {

namespace {

// How often an unpowered slot whose state the card status does not speak for is powered up
// to learn whether a card is there.
constexpr std::uint32_t kProbeIntervalMs = 2000;

RESPONSECODE Answer(bool present) {
    return present ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

// The card status, for the slot it speaks for.
RESPONSECODE Ask_Status(Reader& r, std::uint32_t lun, int slot) {
    std::uint8_t present = 0;
    const ResultCode res = Check_Card_Insert(*r.Lib, &present);
    if (res != QV_OK) {
        Log_Result(lun, "asking the reader for the card status", res);
        r.Lost = true;
        return IFD_COMMUNICATION_ERROR;
    }
    SlotState& s = r.Slot(slot);
    s.Reported = present != 0;
    if (!present) {
        s.Powered = false;
        s.AtrLength = 0;
    }
    return Answer(s.Reported);
}

// Powers the slot up to learn whether a card is there, and leaves it unpowered as it was.
RESPONSECODE Probe(Reader& r, std::uint32_t lun, int slot) {
    SlotState& s = r.Slot(slot);
    s.Probed = true;
    s.ProbedAtMs = r.Os.ClockMs();
    if (Power_Up_Slot(r, lun, slot, true) == QV_OK) {
        ICC_Power_Down(*r.Lib);
        s.Powered = false;
        s.AtrLength = 0;
        return IFD_ICC_PRESENT;
    }
    // No usable card answered: the card status, which speaks for this slot now, says whether
    // one is there.
    return Ask_Status(r, lun, slot);
}

// After the reader stopped answering: open it again, as at the start.
bool Reopen(Reader& r, std::uint32_t lun) {
    Close_Reader_Port(r);
    if (Open_Reader_Port(r) != QV_OK) return false;
    r.Lost = false;
    Learn_Slots(r, lun);
    Log_Text(lun, "the reader answers again on %s", r.Address.Text.c_str());
    return true;
}

}  // namespace

void Learn_Slots(Reader& r, std::uint32_t lun) {
    // Slot 2 first: the card status speaks for slot 1 afterwards.
    for (int slot : {2, 1}) {
        const std::uint32_t slotLun = (lun & ~0xFFFFu) | static_cast<std::uint32_t>(slot - 1);
        if (Probe(r, slotLun, slot) == IFD_COMMUNICATION_ERROR) return;
    }
}

RESPONSECODE Slot_Presence(Reader& r, std::uint32_t lun, int slot) {
    if (r.Lost && !Reopen(r, lun)) return IFD_COMMUNICATION_ERROR;
    SlotState& s = r.Slot(slot);
    if (r.StatusSlot == slot) return Ask_Status(r, lun, slot);
    if (s.Powered) return IFD_ICC_PRESENT;
    const bool watching = r.StatusSlot != 0 && r.Slot(r.StatusSlot).Powered;
    const bool due = !s.Probed || r.Os.ClockMs() - s.ProbedAtMs >= kProbeIntervalMs;
    if (!watching && due) return Probe(r, lun, slot);
    return Answer(s.Reported);
}

}  // namespace qv::pcsc
