// One short command APDU to the card in the selected slot, and its response.
#include <cstring>

#include "card/card_transact.h"
#include "card/t1_route.h"
#include "interface/interface.h"
#include "qvreader/qvreader.h"
#include "state/reader_reports.h"

namespace qv {

namespace {

constexpr std::int32_t kMaxCommandLength = 1000;

struct ApduParts {
    std::uint8_t lc;
    const std::uint8_t* data;
    std::uint8_t le;
    bool leWritten;  // cases 2 and 4
};

// Tells the APDU case from the length and the fifth byte; false for none of the four.
bool Classify(const std::uint8_t* command, std::int32_t length, ApduParts* parts) {
    if (length == 4) {
        *parts = {0, nullptr, 0, false};
        return true;
    }
    const std::uint8_t p3 = command[4];
    if (length == 5) {
        *parts = {0, nullptr, p3, true};
    } else if (length == p3 + 5) {
        *parts = {p3, command + 5, 0, false};
    } else if (length == p3 + 6) {
        *parts = {p3, command + 5, command[length - 1], true};
    } else {
        return false;
    }
    return true;
}

ResultCode Exchange_Type(Library& lib, std::uint8_t cardType, std::uint8_t cla, std::uint8_t ins,
                         std::uint8_t p1, std::uint8_t p2, std::uint8_t lc,
                         const std::uint8_t* data, std::uint8_t le, bool leWritten,
                         std::uint8_t* response, std::uint32_t* responseLength,
                         std::uint16_t timeLimit) {
    ReaderState& rs = lib.rs;
    if (rs.PortOpen == 0) return QV_NO_READER;
    End_Other_T1_Exchange(lib, cardType);
    rs.CardType = cardType;
    if (PortSlot* slot = lib.Current_Slot()) {
        slot->CardType = cardType;
        rs.UseT1 = Uses_T1(*slot, cardType);
    }
    std::uint8_t bytes[kCommandStorage];
    ReaderCommand command{bytes, 0};
    Build_Command(lib, cla, ins, p1, p2, lc, data, le, command, false, leWritten);
    ReaderReply reply{response, 0, kApduResponseStorage};
    rs.LastResult = Card_Transact(lib, command.Data, command.Length, reply, timeLimit, rs.UseT1);
    *responseLength = static_cast<std::uint32_t>(reply.Length);
    return rs.LastResult;
}

}  // namespace

ResultCode Exchange_Type1(Library& lib, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                          std::uint8_t p2, std::uint8_t lc, const std::uint8_t* data,
                          std::uint8_t le, bool leWritten, std::uint8_t* response,
                          std::uint32_t* responseLength, std::uint16_t timeLimit) {
    return Exchange_Type(lib, kCardTypeSlot1, cla, ins, p1, p2, lc, data, le, leWritten, response,
                         responseLength, timeLimit);
}

ResultCode Exchange_Type14(Library& lib, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                           std::uint8_t p2, std::uint8_t lc, const std::uint8_t* data,
                           std::uint8_t le, bool leWritten, std::uint8_t* response,
                           std::uint32_t* responseLength, std::uint16_t timeLimit) {
    return Exchange_Type(lib, kCardTypeSlot2, cla, ins, p1, p2, lc, data, le, leWritten, response,
                         responseLength, timeLimit);
}

ResultCode Exchange_APDU(Library& lib, const std::uint8_t* command, std::int32_t length,
                         std::uint8_t* response, std::int32_t* responseLength) {
    if (!command || length > kMaxCommandLength || length < 4) return QV_NOT_SUPPORTED;
    ApduParts parts;
    if (!Classify(command, length, &parts)) return QV_NOT_SUPPORTED;

    std::uint8_t buffer[kApduResponseStorage];
    std::uint32_t received = 0;
    const ResultCode r = Exchange_Type(
        lib, Selected_Card_Type(lib.rs.IfdSelect), command[0], command[1], command[2], command[3],
        parts.lc, parts.data, parts.le, parts.leWritten, buffer, &received, kApduTimeLimit);
    ReaderState& rs = lib.rs;
    if ((r == QV_OK || r == QV_STATUS_WORD) && received > kMaxApduResponse) {
        // More than any short APDU is answered with (a reader's or card's fault): handing it
        // out would overrun a caller's buffer sized as the interface promises.
        rs.LastResult = QV_RESPONSE_TOO_LONG;
        received = 0;
    } else if (r == QV_OK && received < 2) {
        // A success promises a status word, and a caller reads it at the end of the response:
        // an exchange that brought none (a T=1 card that acknowledged its command's last block
        // instead of answering it) gave no answer, as an empty reply frame gives none.
        rs.LastResult = QV_EMPTY_REPLY;
        received = 0;
    } else if (r == QV_OK || (r == QV_STATUS_WORD && received >= 2)) {
        // A card's status word, whatever it is, is the card's answer: success for the call.
        const bool report = r == QV_STATUS_WORD && received == 2 &&
                            Is_Reader_Report(static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1]));
        rs.LastResult = report ? QV_STATUS_WORD : QV_OK;
    } else {
        // A QV_STATUS_WORD without a status word in the response (a T=1 card whose resynchronisation the
        // reader answered with its own report, as for a card pulled out) is a failure too.
        // A failed exchange is reported as such, and no byte that did not arrive in a valid
        // reply (such as what an earlier exchange left in the buffer) is handed out.
        rs.LastResult = r;
        received = 0;
    }
    if (received > 0 && response) std::memcpy(response, buffer, received);
    if (responseLength) *responseLength = static_cast<std::int32_t>(received & 0xFFFF);
    return rs.LastResult;
}

}  // namespace qv
