// Powering the card up: the ATR of a processor card, or a memory card by its identification.
#include <algorithm>
#include <cstring>

#include "card/card.h"
#include "card/memory_cards.h"
#include "link/reader_commands.h"
#include "transport/transport.h"

namespace qv {

namespace {

constexpr std::uint8_t kDirectConvention = 0x3B;
// A memory card's activate command waits 10 s for its answer (time limit in 100 ms units).
constexpr std::uint16_t kMemoryActivateTimeLimit = 100;

// How much of a reply the caller's answer may receive: the bytes that arrived in a valid frame,
// at most 36 (the longest ATR with its status bytes needs 35).
std::uint32_t Answer_Length(ResultCode result, const ReaderReply& reply) {
    return static_cast<std::uint32_t>(
        std::clamp(Received_Length(result, reply), 0, kAtrBufferSize));
}

// A power-up reply is received in storage any reply fits; what may go to the caller of it is
// kept as AtrBuffer, the rest is cut.
std::uint32_t Keep_Power_Up_Reply(Library& lib, ResultCode result, const ReaderReply& reply) {
    const std::uint32_t n = Answer_Length(result, reply);
    std::memcpy(lib.rs.AtrBuffer, reply.Data, n);
    return n;
}

void Copy_Atr_To(Library& lib, std::uint8_t* answer, std::uint32_t n) {
    std::memcpy(answer, lib.rs.AtrBuffer, n);
}

ResultCode Power_Up_Memory_Card(Library& lib, std::uint8_t cardType, std::uint8_t* answer,
                                std::uint32_t* length) {
    ReaderState& rs = lib.rs;
    std::uint8_t storage[kReplyStorage];
    ReaderReply reply{storage, 0};
    rs.LastResult = Reader_Command(lib, kPowerUpMemory, cardType, reply);
    *length = Keep_Power_Up_Reply(lib, rs.LastResult, reply);
    rs.AtrLength = static_cast<std::uint8_t>(*length);
    Copy_Atr_To(lib, answer, *length);
    if (rs.LastResult != QV_OK) return rs.LastResult;
    rs.PowerUpMode = kModeMemory;

    std::uint8_t info[kReplyStorage];
    std::int32_t infoLength = 0;
    const ResultCode infoResult = Query_Reader_Info(lib, info, &infoLength);
    const bool twoByteFirst = Two_Byte_Id_First(infoResult, info, infoLength);
    const int code = Identify_Memory_Card(rs.AtrBuffer, rs.AtrLength, twoByteFirst);
    if (code < 0) {
        // The length keeps counting the identification reply that the answer holds: the
        // power-down's reply is not handed out, so its length would promise bytes never written.
        ReaderReply discard{storage, 0};
        rs.LastResult = Reader_Command(lib, kPowerDown, 0x00, discard);
        return QV_UNKNOWN_MEMORY_CARD;
    }
    rs.MemoryCardCode = static_cast<std::uint8_t>(code);

    ReaderReply activate{storage, 0};
    rs.LastResult = Reader_Command(lib, kActivate, kModeMemory, nullptr, 0, activate, kMemoryActivateTimeLimit);
    *length = Answer_Length(rs.LastResult, activate);
    if (rs.LastResult != QV_OK) {
        std::memcpy(answer, storage, *length);
        return rs.LastResult;
    }
    // The family code, then the activate reply's status bytes; nothing more is handed out.
    const std::uint32_t moved = std::min<std::uint32_t>(*length, 2);
    answer[0] = rs.MemoryCardCode;
    std::memcpy(answer + 1, storage, moved);
    *length = moved + 1;
    return QV_OK;
}

}  // namespace

ResultCode Power_Up_Card(Library& lib, std::uint32_t cardTypeArg, std::uint8_t* answer,
                         std::uint32_t* length) {
    ReaderState& rs = lib.rs;
    const std::uint8_t cardType = static_cast<std::uint8_t>(cardTypeArg);
    if (rs.PortOpen == 0) return QV_NO_READER;
    if (cardType == 0 || cardType > 15) return QV_BAD_ARGUMENT;
    rs.CardType = cardType;
    PortSlot* slot = lib.Current_Slot();
    if (slot) {
        slot->CardType = cardType;
        // A card powered up starts its T=1 link afresh: sequence numbers, IFSD, all unknown.
        T1_Link(*slot, cardType) = T1Link{};
    }
    rs.UseT1 = 0;
    rs.WI = 10;

    std::uint8_t storage[kReplyStorage];
    ReaderReply reply{storage, 0};
    rs.LastResult = Reader_Command(lib, kPowerUpAsync, cardType, reply);
    *length = Keep_Power_Up_Reply(lib, rs.LastResult, reply);
    if (rs.LastResult != QV_OK) {
        // The second slot holds processor cards only: no memory-card attempt there.
        if (cardType == kCardTypeSlot2) {
            Copy_Atr_To(lib, answer, *length);
            return rs.LastResult;
        }
        return Power_Up_Memory_Card(lib, cardType, answer, length);
    }

    rs.AtrLength = static_cast<std::uint8_t>(*length);
    if (rs.AtrLength == 0 || rs.AtrBuffer[0] != kDirectConvention) {
        // The answer holds the refused reply, as far as its length counts.
        Copy_Atr_To(lib, answer, rs.AtrLength);
        return QV_BAD_TS;
    }
    Interpret_ATR(lib);
    rs.PowerUpMode = kModeAsync;
    Copy_Atr_To(lib, answer, rs.AtrLength);
    if (kDiTable[rs.TA1 & 0x0F] == 0) return QV_BAD_DI;
    if (slot) Uses_T1(*slot, cardType) = rs.UseT1;

    Compute_Timing(lib);
    // The response time-out only ever grows, for the life of the process, up to its ceiling.
    if (rs.WaitTimeMs > rs.ResponseTimeoutMs)
        rs.ResponseTimeoutMs = std::min(rs.WaitTimeMs, kResponseTimeoutCeilingMs);
    if (rs.TransportKind == kTransportSerial) {
        CommTimeouts t;
        if (!lib.os.GetCommTimeouts(rs.PortHandle, &t)) return QV_PORT_SETTINGS;
        t.ReadTotalTimeoutConstant = rs.ResponseTimeoutMs;
        if (!lib.os.SetCommTimeouts(rs.PortHandle, t)) return QV_PORT_SETTINGS;
    }

    ReaderReply activate{storage, 0};
    rs.LastResult = Reader_Command(
        lib, kActivate, kModeAsync, nullptr, 0, activate,
        static_cast<std::uint16_t>(std::min<std::uint32_t>(rs.ResponseTimeoutMs / 100, 0xFFFF)));
    *length = Answer_Length(rs.LastResult, activate);
    if (rs.LastResult != QV_OK) {
        std::memcpy(answer, storage, *length);
        return rs.LastResult;
    }
    Copy_Atr_To(lib, answer, rs.AtrLength);
    *length = rs.AtrLength;
    return QV_OK;
}

ResultCode ICC_Power_Up(Library& lib, std::uint8_t* answer, std::int32_t* answerLength) {
    std::uint32_t length = 0;
    const ResultCode r = Power_Up_Card(lib, Selected_Card_Type(lib.rs.IfdSelect), answer, &length);
    *answerLength = static_cast<std::int32_t>(length & 0xFFFF);
    lib.rs.LastResult = r;
    return r;
}

ResultCode Query_Reader_Info(Library& lib, std::uint8_t* reply, std::int32_t* length) {
    if (lib.rs.PortOpen == 0) return QV_NO_READER;
    ReaderReply r{reply, 0};
    lib.rs.LastResult = Reader_Command(lib, kReaderInfo, 0x00, r);
    *length = r.Length;
    return lib.rs.LastResult;
}

}  // namespace qv
