// Sending one frame and receiving one reply frame.
#include <cstring>

#include "link/frame_sum.h"
#include "link/link.h"
#include "transport/transport.h"

namespace qv {

namespace {

constexpr int kMaxStartSearch = 99;

void Set_Last_SW(Library& lib, std::uint16_t sw) {
    lib.rs.LastSW = sw;
    if (PortSlot* s = lib.Current_Slot()) s->LastSW = sw;
}

}  // namespace

ResultCode Send_Frame(Library& lib, std::uint8_t address, std::uint8_t control,
                      std::uint8_t lengthByte, const std::uint8_t* data, std::int32_t n) {
    if (n < 0 || n > kMaxSendData || (n > 0 && !data)) return QV_BAD_ARGUMENT;
    std::uint8_t frame[kFrameStorage];
    frame[0] = address;
    frame[1] = control;
    frame[2] = lengthByte;
    if (n > 0) std::memcpy(frame + 3, data, n);
    const std::uint16_t sum = Frame_Sum(frame, 3 + n);
    frame[3 + n] = static_cast<std::uint8_t>(sum);
    frame[4 + n] = static_cast<std::uint8_t>(sum >> 8);
    const std::uint32_t total = static_cast<std::uint32_t>(n) + 5;

    std::uint32_t written = 0;
    if (lib.rs.TransportKind == kTransportSerial) {
        // A failed or short write shows as a missing or broken reply.
        lib.os.WriteFile(lib.rs.PortHandle, frame, total, &written);
        return QV_OK;
    }
    Usb_Send_Packets(lib, lib.rs.PortHandle, frame, total, &written);
    return written == total ? QV_OK : QV_USB_WRITE_FAILED;
}

namespace {

ResultCode Decode_Reply(Library& lib, std::uint8_t header[3], ReaderReply& reply,
                        std::uint8_t expected) {
    for (int count = 1;; ++count) {
        // Until a start byte is found, any five bytes lie within the frame that begins first.
        const ResultCode r = Receive_Take(lib, &header[0], 1, kShortestFrame).Result();
        if (r != QV_OK) return r;
        // Only the first 99 bytes may start the frame: taking a 100th ends the search.
        if (count > kMaxStartSearch) return QV_NO_START_BYTE;
        if (Is_Reply_Start(header[0], expected)) break;
    }
    ResultCode r = Receive_Take(lib, &header[1], 2).Result();
    if (r != QV_OK) return r;
    const std::uint32_t n = header[2] + ((header[1] & kCtrlLengthBit8) ? 256u : 0u);
    // The receive buffer bounds N + 2 to what the reply storage holds.
    r = Receive_Take(lib, reply.Data, n + 2).Result();
    if (r != QV_OK) return r;

    const std::uint16_t sum =
        static_cast<std::uint16_t>(Frame_Sum(header, 3) + Frame_Sum(reply.Data, n));
    if (sum != reply.Data[n] + 256 * reply.Data[n + 1]) return QV_BAD_CHECKSUM;
    reply.Length = static_cast<std::int32_t>(n);
    if (n == 0) return QV_EMPTY_REPLY;
    if (n == 1) {
        // One data byte is no whole status word: never a success. It stands as SW1 with no SW2.
        Set_Last_SW(lib, static_cast<std::uint16_t>(reply.Data[0] << 8));
        return QV_STATUS_WORD;
    }
    const std::uint8_t sw1 = reply.Data[n - 2];
    const std::uint8_t sw2 = reply.Data[n - 1];
    if (sw1 == 0x90) return QV_OK;
    Set_Last_SW(lib, static_cast<std::uint16_t>(sw1 << 8 | sw2));
    return QV_STATUS_WORD;
}

}  // namespace

ResultCode Receive_Frame(Library& lib, std::uint8_t header[3], ReaderReply& reply) {
    Set_Last_SW(lib, 0x9000);
    reply.Length = 2;
    const std::uint8_t fa = lib.rs.FrameAddr;
    // The reader answers from the address it was sent to, its nibbles swapped.
    const std::uint8_t expected = static_cast<std::uint8_t>((fa << 4) | (fa >> 4));

    const TransportResult filled = Receive_Begin(lib);
    if (!filled.Ok()) return filled.Result();
    const ResultCode r = Decode_Reply(lib, header, reply, expected);
    // A reply that is no frame may still be arriving (junk before it, a false start byte): it
    // is taken off the line, so that none of it is read as the answer to the next command. A
    // whole frame leaves what follows it on the line; a line error ends the read as it is.
    Receive_End(lib, r == QV_NO_START_BYTE || r == QV_BAD_CHECKSUM || r == QV_REPLY_TIMEOUT);
    return r;
}

}  // namespace qv
