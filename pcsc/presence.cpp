// Whether a slot holds a card.
//
// The reader's card status names no slot, and which one it speaks for is the firmware's
// matter: the slot last powered up, or slot 1 always. Under both it speaks for slot 1 right
// after slot 1 was powered up, so that is all the driver takes it for until it has learnt the
// reading. Everything else it knows from answers that name their slot: a card's power-up
// (an ATR is a card; the reader's refusal is none it can use) and a card's exchange (the
// reader's own report in place of the card's answer says the card is gone or was switched
// off). A card the driver powered is there until such an answer says otherwise; an unpowered
// slot the status does not speak for is powered up now and then to learn.
//
// The reading is learnt when exactly one slot's card answers its power-up: the card status
// asked right after slot 2's power-up then says "no card" only for the other slot. The slots
// are powered up again around it, so that a hand at the slots meanwhile cannot mislead.
#include "card/card.h"
#include "card_ops.h"
#include "log.h"
#include "lun.h"
#include "qvreader/qvreader.h"
#include "reader_link.h"
#include "state/reader_reports.h"

namespace qv::pcsc {

namespace {

// How often an unpowered slot that the card status does not speak for is powered up to learn
// whether a card is there: with pcscd's polls 400 ms apart, a card put in is seen within 2 s.
constexpr std::uint32_t kProbeIntervalMs = 1500;

RESPONSECODE Answer(bool present) {
    return present ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

// The card status; false when the reader did not answer it, which makes the reader lost.
bool Card_Status(Reader& r, std::uint32_t lun, bool* present) {
    std::uint8_t p = 0;
    const ResultCode res = Check_Card_Insert(*r.Lib, &p);
    if (res != QV_OK) {
        Log_Result(lun, "asking the reader for the card status", res);
        r.Lost = true;
        return false;
    }
    *present = p != 0;
    return true;
}

// The card status, for the slot it is known to speak for.
RESPONSECODE Ask_Status(Reader& r, std::uint32_t lun, int slot) {
    bool present = false;
    if (!Card_Status(r, lun, &present)) return IFD_COMMUNICATION_ERROR;
    Learn_Presence(r, slot, present);
    return Answer(present);
}

// Powers the slot up to learn whether a card is there, and leaves it unpowered as it was.
// False when nothing was heard of the card, which makes the reader lost.
bool Probe(Reader& r, std::uint32_t lun, int slot) {
    SlotState& s = r.Slot(slot);
    s.Known = false;
    ResultCode res = QV_OK;
    if (Power_Up_Slot(r, Slot_Lun(lun, slot), slot, true, &res)) {
        ICC_Power_Down(*r.Lib);
        s.Powered = false;
        s.AtrLength = 0;
    }
    if (!s.Known) {
        Log_Result(Slot_Lun(lun, slot), "powering the card up to learn whether one is there", res);
        r.Lost = true;
    }
    return s.Known;
}

// Both slots unpowered: each is powered up to learn whether a card is there, and while the
// reading is not known, it is learnt where the two slots differ.
bool Probe_Both(Reader& r, std::uint32_t lun) {
    if (!Probe(r, lun, 1) || !Probe(r, lun, 2)) return false;
    const bool card1 = r.Slot(1).Reported;
    const bool card2 = r.Slot(2).Reported;
    if (r.Reading != StatusReading::Unknown || card1 == card2) return true;
    // A slot whose power-up the reader refused may still hold a card it cannot use, so only a
    // "no card" tells: it cannot be the answering card's.
    bool present = true;
    if (!Card_Status(r, lun, &present)) return false;
    if (!Probe(r, lun, 2) || !Probe(r, lun, 1)) return false;
    if (present || r.Slot(1).Reported != card1 || r.Slot(2).Reported != card2) return true;
    r.Reading = card2 ? StatusReading::SlotOne : StatusReading::LastPoweredUp;
    Log_Text(lun, "the reader's card status speaks for %s",
             card2 ? "slot 1, whatever was powered up" : "the slot last powered up");
    return true;
}

}  // namespace

int Status_Speaks_For(const Reader& r) {
    switch (r.Reading) {
        case StatusReading::SlotOne:
            return 1;
        case StatusReading::LastPoweredUp:
            return r.StatusSlot;
        case StatusReading::Unknown:
            break;
    }
    return r.StatusSlot == 1 ? 1 : 0;
}

void Learn_Presence(Reader& r, int slot, bool present) {
    SlotState& s = r.Slot(slot);
    if (!present) {
        if (s.Reported || s.Powered) s.RemovalOwed = true;
        s.Powered = false;
        s.AtrLength = 0;
    }
    s.Reported = present;
    s.Known = true;
    s.KnownAtMs = r.Os.ClockMs();
}

CardWord Power_Up_Word(const Reader& r, int slot, ResultCode res) {
    switch (res) {
        case QV_OK:
        case QV_NOT_SUPPORTED:  // a memory card, which the driver does not use
        case QV_BAD_TS:
        case QV_BAD_DI:
        case QV_UNKNOWN_MEMORY_CARD:
            return CardWord::Present;
        case QV_STATUS_WORD:
            // Slot 1's power-up ends with the memory-card power-up: refused other than by the
            // reader's own report, a processor card is there that the first power-up missed.
            return slot == 2 || Is_Reader_Report(r.Lib->rs.LastSW) ? CardWord::Absent
                                                                   : CardWord::Present;
        default:
            return CardWord::Unheard;
    }
}

bool Card_Reported_Gone(const Reader& r, ResultCode res) {
    const std::uint16_t sw = r.Lib->rs.LastSW;
    // The T=1 engine's own report that a block was lost says nothing of the card.
    return res == QV_STATUS_WORD && Is_Reader_Report(sw) && !Is_No_Block_Report(sw);
}

void Card_Lost(Reader& r, int slot) {
    Learn_Presence(r, slot, false);
    r.Slot(slot).RemovalOwed = true;
    // Whether a card is back is learnt once pcscd has been told of the removal.
    r.Slot(slot).Known = false;
}

void Learn_Slots(Reader& r, std::uint32_t lun) {
    Probe_Both(r, lun);
}

RESPONSECODE Slot_Presence(Reader& r, std::uint32_t lun, int slot) {
    if (!Reader_Ready(r, lun)) return IFD_ICC_NOT_PRESENT;
    SlotState& s = r.Slot(slot);
    RESPONSECODE answer = IFD_ICC_NOT_PRESENT;
    if (s.RemovalOwed) {
        s.Known = false;
    } else if (Status_Speaks_For(r) == slot) {
        answer = Ask_Status(r, lun, slot);
    } else if (s.Powered) {
        answer = IFD_ICC_PRESENT;
    } else if (s.Known && r.Os.ClockMs() - s.KnownAtMs < kProbeIntervalMs) {
        answer = Answer(s.Reported);
    } else {
        const bool both = r.Reading == StatusReading::Unknown && !r.Slot(3 - slot).Powered;
        if (!(both ? Probe_Both(r, lun) : Probe(r, lun, slot))) return IFD_COMMUNICATION_ERROR;
        answer = Answer(s.Reported);
    }
    if (answer == IFD_ICC_NOT_PRESENT) s.RemovalOwed = false;
    return answer;
}

}  // namespace qv::pcsc
