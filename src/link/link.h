// The reader link: frames, building commands, the transaction and the link handshake.
#pragma once

#include <cstdint>

#include "os/reply_frame.h"
#include "state/library.h"

namespace qv {

// A frame is assembled in fixed storage: three header bytes, at most 271 data bytes, the sum.
inline constexpr int kFrameStorage = 276;
inline constexpr int kMaxSendData = kFrameStorage - 5;
// Storage a reply's data field and sum need: the receive buffer less start byte and header.
inline constexpr int kReplyStorage = kRxBufferSize - 3;
inline constexpr int kCommandStorage = 261;

inline constexpr std::uint8_t kReaderAddress = 0xF0;

struct ReaderReply {
    std::uint8_t* Data;  // at least kReplyStorage bytes: the data field, then the sum
    std::int32_t Length;
    // Bytes Data can hold. A T=1 response is collected from several blocks and must stop here.
    std::int32_t Capacity = kReplyStorage;
};

// The reply bytes that arrived in a valid frame: its length after 0 or 255, none after a failed
// receive (whose length of 2 counts bytes that never came).
inline std::int32_t Received_Length(ResultCode result, const ReaderReply& reply) {
    return result == QV_OK || result == QV_STATUS_WORD ? reply.Length : 0;
}

struct ReaderCommand {
    std::uint8_t* Data;  // at least kCommandStorage bytes
    std::int32_t Length;
};

ResultCode Send_Frame(Library& lib, std::uint8_t address, std::uint8_t control,
                      std::uint8_t lengthByte, const std::uint8_t* data, std::int32_t n);
ResultCode Receive_Frame(Library& lib, std::uint8_t header[3], ReaderReply& reply);

// leWritten: the APDU as written ends in its Le (cases 2 and 4; Le 00 asks for 256 bytes).
// It counts only where a T=1 card gets commands as written (T1Apdu::AsIs): then cases 1 and 3
// go without a fifth or trailing byte.
void Build_Command(Library& lib, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                   std::uint8_t p2, std::uint8_t lc, const std::uint8_t* data, std::uint8_t le,
                   ReaderCommand& command, bool readerFlag, bool leWritten = true);
// Sets the reply time-out (100 ms units are the caller's) and clears the line; false when the
// serial time-outs are refused.
bool Prepare_Transport(Library& lib, std::uint32_t timeoutMs);
// One command in one frame, its reply received and a failed reply retried twice.
ResultCode Reader_Transact(Library& lib, const std::uint8_t* command, std::int32_t length,
                           ReaderReply& reply, std::uint16_t timeout);
ResultCode Link_Reset(Library& lib);
void Delay_Ms(Library& lib, std::int32_t milliseconds);

}  // namespace qv
