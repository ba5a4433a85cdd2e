// Resynchronising with the card, and telling it the IFSD of the settings.
#include "card/t1.h"
#include "card/t1_blocks.h"
#include "link/link.h"

namespace qv {

namespace {

constexpr int kResyncAttempts = 3;

// *answered: the card gave an S-block response (a last reply ending in 90 also counts as success
// for the caller, but tells nothing of the card's state).
ResultCode Resynchronise(Library& lib, PortSlot* slot, const t1::Budget* budget, bool* answered) {
    ReaderState& rs = lib.rs;
    // A receive that delivers no header leaves a PCB that is no S-block response.
    std::uint8_t header[3] = {rs.FrameAddr, t1::kResynchRequest, 0};
    std::uint8_t storage[kReplyStorage];
    ResultCode received = 0;
    for (int attempt = 1; attempt <= kResyncAttempts; ++attempt) {
        // Out of time: what the card last sent is no success, whatever its status bytes.
        if (attempt > 1 && budget && budget->LeftMs(lib.os.ClockMs()) == 0)
            return received != QV_OK ? received : QV_REPLY_TIMEOUT;
        // Heard, the request routes the blocks at the card address to this card's slot.
        if (slot) slot->Route = T1Route{rs.CardType, false};
        const ResultCode sent = Send_Frame(lib, rs.FrameAddr, t1::kResynchRequest, 0, nullptr, 0);
        if (sent != QV_OK) return sent;
        ReaderReply reply{storage, 0};
        received = Receive_Frame(lib, header, reply);
        *answered = t1::Is_S_Response(header[1]);
        if (*answered) return QV_OK;
    }
    return received;
}

}  // namespace

ResultCode T1_Resync(Library& lib, const t1::Budget* budget) {
    if (lib.rs.FrameAddr == kReaderAddress) return QV_OK;
    PortSlot* slot = lib.Current_Slot();
    bool answered = false;
    const ResultCode r = Resynchronise(lib, slot, budget, &answered);
    if (slot) {
        // Both sides start again from N(S) 0, and the card's blocks from the IFSD of 32.
        T1Link& link = T1_Link(*slot, lib.rs.CardType);
        link.Synced = answered;
        link.NextNs = 0;
        link.Ifsd = kInitialIfsd;
        slot->Route.Routed = answered;
    }
    return r;
}

std::uint32_t Apdu_Answer_Limit(const std::uint8_t* command, std::int32_t length) {
    constexpr std::uint32_t kStatusWord = 2;
    if (length <= 4) return kStatusWord;
    const std::uint8_t p3 = command[4];
    const bool hasLe = length == 5 || length == p3 + 6;
    if (!hasLe) return kStatusWord;
    const std::uint8_t le = command[length - 1];
    return (le == 0 ? 256u : le) + kStatusWord;
}

ResultCode T1_Offer_Ifsd(Library& lib, T1Link* link, std::uint32_t answerLimit) {
    std::uint8_t value = lib.Settings.Ifsd;
    if (!link || link->IfsRefused || link->Ifsd == value) return QV_OK;
    // An answer that fits the IFSD in force is one block whatever the card is told: after a
    // resynchronisation that only routed the blocks again, a short command pays no request.
    if (answerLimit <= link->Ifsd) return QV_OK;
    const ResultCode sent = Send_Frame(lib, t1::kBlockAddress, t1::kIfsRequest, 1, &value, 1);
    if (sent != QV_OK) return sent;
    // A receive that delivers no header leaves a PCB that is no S(IFS response).
    std::uint8_t header[3] = {};
    std::uint8_t storage[kReplyStorage];
    ReaderReply reply{storage, 0};
    const ResultCode received = Receive_Frame(lib, header, reply);
    const bool confirmed = Received_Length(received, reply) == 1 &&
                           header[1] == t1::kIfsResponse && storage[0] == value;
    if (confirmed) {
        link->Ifsd = value;
        return QV_OK;
    }
    link->IfsRefused = true;
    return T1_Resync(lib);
}

}  // namespace qv
