// Powering a slot's card up and down.
#include <cstring>

#include "card/card.h"
#include "card_ops.h"
#include "link/link.h"
#include "log.h"
#include "qvreader/qvreader.h"

namespace qv::pcsc {

namespace {

// The power-up reply (at most the ATR buffer) and the activate reply, a reply frame's data,
// written over it.
constexpr int kAnswerStorage = kReplyStorage;
constexpr int kStatusBytes = 2;
constexpr int kMinAtr = 2;  // TS and T0

}  // namespace

bool Power_Up_Slot(Reader& r, std::uint32_t lun, int slot, bool quiet, ResultCode* result) {
    Library& lib = *r.Lib;
    Select_Slot(r, slot);
    SlotState& s = r.Slot(slot);
    s.Powered = false;
    s.AtrLength = 0;
    std::uint8_t answer[kAnswerStorage] = {};
    std::int32_t length = 0;
    const ResultCode res = ICC_Power_Up(lib, answer, &length);
    if (result) *result = res;
    // The power-up command went out: the reader has answered for the slot's card, unless the
    // link failed and it may not even have heard the command.
    const CardWord word = Power_Up_Word(r, slot, res);
    if (res != QV_NO_READER) r.StatusSlot = word == CardWord::Unheard ? 0 : slot;
    if (word != CardWord::Unheard) Learn_Presence(r, slot, word == CardWord::Present);
    if (res != QV_OK) {
        if (!quiet) Log_Result(lun, "powering the card up", res);
        return false;
    }
    if (lib.rs.PowerUpMode == kModeMemory) {
        if (!quiet)
            Log_Text(lun, "a memory card (code %02X) cannot be used through PC/SC",
                     lib.rs.MemoryCardCode);
        ICC_Power_Down(lib);
        return false;
    }
    const std::int32_t atrLength = length - kStatusBytes;
    if (atrLength < kMinAtr || atrLength > kMaxAtr) {
        if (!quiet) Log_Text(lun, "the power-up answer of %d bytes holds no ATR", length);
        ICC_Power_Down(lib);
        return false;
    }
    std::memcpy(s.Atr, answer, static_cast<std::size_t>(atrLength));
    s.AtrLength = static_cast<std::uint32_t>(atrLength);
    const PortSlot* port = lib.Current_Slot();
    s.T1 = port && Uses_T1(*port, Slot_Card_Type(slot)) != 0;
    s.Powered = true;
    return true;
}

namespace {

// Switches the slot's card off; false when the reader did not.
bool Power_Down_Slot(Reader& r, std::uint32_t lun, int slot) {
    Select_Slot(r, slot);
    const ResultCode res = ICC_Power_Down(*r.Lib);
    SlotState& s = r.Slot(slot);
    s.Powered = false;
    s.AtrLength = 0;
    if (res != QV_OK) {
        Log_Result(lun, "powering the card down", res);
        return false;
    }
    return true;
}

}  // namespace

RESPONSECODE Power_Slot(Reader& r, std::uint32_t lun, int slot, DWORD action, PUCHAR atr,
                        PDWORD atrLength) {
    // In, the room at atr; out, the ATR's length, 0 whenever none is given.
    const DWORD room = atrLength ? *atrLength : 0;
    if (atrLength) *atrLength = 0;
    SlotState& s = r.Slot(slot);
    switch (action) {
        case IFD_POWER_UP:
        case IFD_RESET: {
            if (!atr || !atrLength) {
                Log_Text(lun, "a power-up with nowhere to put the ATR");
                return IFD_COMMUNICATION_ERROR;
            }
            if (!Power_Up_Slot(r, lun, slot, false)) return IFD_ERROR_POWER_ACTION;
            if (s.AtrLength > room) {
                // A card the caller was not given cannot stay powered.
                Log_Text(lun, "an ATR of %u bytes does not fit the %lu bytes given",
                         static_cast<unsigned>(s.AtrLength), static_cast<unsigned long>(room));
                Power_Down_Slot(r, lun, slot);
                return IFD_ERROR_INSUFFICIENT_BUFFER;
            }
            std::memcpy(atr, s.Atr, s.AtrLength);
            *atrLength = s.AtrLength;
            return IFD_SUCCESS;
        }
        case IFD_POWER_DOWN:
            return Power_Down_Slot(r, lun, slot) ? IFD_SUCCESS : IFD_ERROR_POWER_ACTION;
        default:
            Log_Text(lun, "unknown power action %lu", static_cast<unsigned long>(action));
            return IFD_NOT_SUPPORTED;
    }
}

}  // namespace qv::pcsc
