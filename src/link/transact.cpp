// One reader transaction: time-out, line purge, send, receive, and up to two retries.
#include "card/t1.h"
#include "link/link.h"
#include "transport/transport.h"

namespace qv {

namespace {

constexpr int kMaxRetries = 2;

// Sets the reply time-out and clears the line; false when the serial time-outs are refused.
bool Prepare_Transport(Library& lib, std::uint32_t timeoutMs) {
    ReaderState& rs = lib.rs;
    if (rs.TransportKind != kTransportSerial) {
        Usb_Set_Timeout(lib, timeoutMs);
        return true;
    }
    CommTimeouts t;
    if (!lib.os.GetCommTimeouts(rs.PortHandle, &t)) return false;
    t.ReadTotalTimeoutConstant = timeoutMs;
    if (!lib.os.SetCommTimeouts(rs.PortHandle, t)) return false;
    lib.os.PurgeComm(rs.PortHandle, kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
    std::uint32_t errors = 0;
    lib.os.ClearCommError(rs.PortHandle, &errors);
    rs.RxCount = 0;
    return true;
}

}  // namespace

ResultCode Reader_Transact(Library& lib, const std::uint8_t* command, std::int32_t length,
                           ReaderReply& reply, std::uint16_t timeout, std::uint8_t t1Flag) {
    ReaderState& rs = lib.rs;
    const std::uint32_t timeoutMs = 100u * timeout;
    rs.RetryCount = 0;
    for (;;) {
        reply.length = 0;
        rs.UseT1 = t1Flag;
        if (!Prepare_Transport(lib, timeoutMs)) {
            // A first attempt leaves LastResult alone; a retry's result is the transaction's.
            if (rs.RetryCount > 0) rs.LastResult = 135;
            rs.RetryCount = 0;
            return 135;
        }
        if (rs.UseT1 != 0) {
            // The library runs the block protocol itself; no retries at this level.
            rs.LastResult = T1_Resync(lib);
            if (rs.LastResult != 0) return rs.LastResult;
            std::uint32_t collected = 0;
            rs.LastResult = T1_Transceive(lib, command, length, reply.data, &collected,
                                          static_cast<std::uint32_t>(reply.capacity));
            reply.length = static_cast<std::int32_t>(collected);
            return rs.LastResult;
        }
        rs.LastResult = Send_Frame(lib, rs.FrameAddr, rs.FrameCtrl, rs.FrameLen, command, length);
        if (rs.LastResult != 0) {
            rs.RetryCount = 0;
            return rs.LastResult;
        }
        std::uint8_t header[3] = {};
        rs.LastResult = Receive_Frame(lib, header, reply);
        if (rs.LastResult == 0 || rs.LastResult == 255 || rs.RetryCount >= kMaxRetries) break;
        ++rs.RetryCount;
        t1Flag = 0;
    }
    rs.RetryCount = 0;
    return rs.LastResult;
}

}  // namespace qv
