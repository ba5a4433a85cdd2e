// One command APDU to a slot's card, through the library's APDU exchange.
#include <cstring>

#include "card_ops.h"
#include "interface/interface.h"
#include "log.h"
#include "qvreader/qvreader.h"

namespace qv::pcsc {

namespace {

// A short APDU: header, Lc, 255 data bytes and Le.
constexpr DWORD kMaxShortApdu = 261;

}  // namespace

// On entry *responseLength is the room in the caller's buffer; on return it is the count written.
// It is zeroed at once, so that every failure below leaves it at 0.
RESPONSECODE Transmit_To_Slot(Reader& r, std::uint32_t lun, int slot, const std::uint8_t* command,
                              DWORD commandLength, std::uint8_t* response, DWORD* responseLength) {
    const DWORD room = *responseLength;
    *responseLength = 0;
    if (commandLength > kMaxShortApdu) {
        Log_Text(lun, "a command of %lu bytes is longer than a short APDU (%lu bytes at most)",
                 static_cast<unsigned long>(commandLength),
                 static_cast<unsigned long>(kMaxShortApdu));
        return IFD_NOT_SUPPORTED;
    }
    SlotState& s = r.Slot(slot);
    if (!s.Powered) {
        Log_Text(lun, "no powered card in the slot");
        return IFD_COMMUNICATION_ERROR;
    }
    // The selection must come before the exchange, because both slots share one Library and
    // Exchange_APDU is not told the slot.
    Select_Slot(r, slot);
    // The answer lands in a local buffer first, so a response longer than the caller's room is
    // refused without touching the caller's memory.
    std::uint8_t answer[kApduResponseStorage];
    std::int32_t length = 0;
    const ResultCode res =
        Exchange_APDU(*r.Lib, command, static_cast<std::int32_t>(commandLength), answer, &length);
    // A success needs at least SW1 SW2; a shorter QV_OK falls through to the "no status word"
    // branch.
    if (res == QV_OK && length >= 2) {
        if (static_cast<DWORD>(length) > room) {
            Log_Text(lun, "a response of %d bytes does not fit the %lu bytes given", length,
                     static_cast<unsigned long>(room));
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        }
        std::memcpy(response, answer, static_cast<std::size_t>(length));
        *responseLength = static_cast<DWORD>(length);
        return IFD_SUCCESS;
    }
    if (res == QV_NOT_SUPPORTED) {
        Log_Text(lun, "a command of %lu bytes is no short APDU (case 1 to 4)",
                 static_cast<unsigned long>(commandLength));
        return IFD_NOT_SUPPORTED;
    }
    if (Card_Reported_Gone(r, res)) {
        const std::uint16_t sw = r.Lib->rs.LastSW;
        Log_Text(lun, "the exchange failed: the reader reported %02X %02X; the card is taken out",
                 sw >> 8, sw & 0xFF);
        Card_Lost(r, slot);
        return IFD_ICC_NOT_PRESENT;
    }
    // These two bytes are the reader's report and not the card's answer, so they are logged and
    // never handed to the caller.
    if (res == QV_STATUS_WORD && length == 2) {
        Log_Text(lun, "the exchange failed: the reader reported %02X %02X", answer[0], answer[1]);
    } else if (res == QV_OK) {
        Log_Text(lun, "the exchange failed: the card answered no status word");
    } else {
        Log_Result(lun, "the exchange", res);
    }
    // A T=1 exchange beyond recovery has powered the card down.
    if (res == QV_T1_FAILED) s.Powered = false;
    // After QV_T1_FAILED the cleared Powered flag stops later commands at the check above until
    // something sets it again.
    return res == QV_REPLY_TIMEOUT ? IFD_RESPONSE_TIMEOUT : IFD_COMMUNICATION_ERROR;
}

}  // namespace qv::pcsc
