// One reader transaction: time-out, line purge, send, receive, and up to two retries.
#include "link/link.h"
#include "qvreader/qvreader.h"
#include "transport/transport.h"

namespace qv {

namespace {

constexpr int kMaxRetries = 2;

}  // namespace

bool Prepare_Transport(Library& lib, std::uint32_t timeoutMs) {
    ReaderState& rs = lib.rs;
    rs.TransactTimeoutMs = timeoutMs;
    if (!Set_Read_Timeout(lib, timeoutMs)) return false;
    if (rs.TransportKind != kTransportSerial) return true;
    lib.os.PurgeComm(rs.PortHandle, kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear);
    std::uint32_t errors = 0;
    lib.os.ClearCommError(rs.PortHandle, &errors);
    rs.RxCount = 0;
    return true;
}

ResultCode Reader_Transact(Library& lib, const std::uint8_t* command, std::int32_t length,
                           ReaderReply& reply, std::uint16_t timeout) {
    ReaderState& rs = lib.rs;
    const std::uint32_t timeoutMs = 100u * timeout;
    rs.RetryCount = 0;
    for (;;) {
        reply.Length = 0;
        // One frame carries the command, whatever protocol the card speaks.
        rs.UseT1 = 0;
        if (!Prepare_Transport(lib, timeoutMs)) {
            // A first attempt leaves LastResult alone; a retry's result is the transaction's.
            if (rs.RetryCount > 0) rs.LastResult = QV_PORT_SETTINGS;
            rs.RetryCount = 0;
            return QV_PORT_SETTINGS;
        }
        // A command of the reader's own ends any T=1 exchange's routing of the blocks at the
        // card address: once it may have been heard, the routing is in doubt; once answered,
        // it is over.
        PortSlot* slot = rs.FrameAddr == kReaderAddress ? lib.Current_Slot() : nullptr;
        if (slot) slot->Route.Routed = false;
        rs.LastResult = Send_Frame(lib, rs.FrameAddr, rs.FrameCtrl, rs.FrameLen, command, length);
        if (rs.LastResult != QV_OK) {
            rs.RetryCount = 0;
            return rs.LastResult;
        }
        std::uint8_t header[3] = {};
        rs.LastResult = Receive_Frame(lib, header, reply);
        if (slot && (rs.LastResult == QV_OK || rs.LastResult == QV_STATUS_WORD))
            slot->Route = T1Route{};
        if (rs.LastResult == QV_OK || rs.LastResult == QV_STATUS_WORD ||
            rs.RetryCount >= kMaxRetries)
            break;
        ++rs.RetryCount;
    }
    rs.RetryCount = 0;
    return rs.LastResult;
}

}  // namespace qv
