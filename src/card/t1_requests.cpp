// Resynchronising with the card, and answering the card's S-block requests.
#include "card/t1.h"
#include "card/t1_blocks.h"
#include "link/link.h"
#include "transport/transport.h"

namespace qv {

namespace {

constexpr int kResyncAttempts = 3;

// Prolongs the read time-out for a WTX request; false when the serial port refuses it.
bool Prolong_Wait(Library& lib, std::uint8_t value) {
    ReaderState& rs = lib.rs;
    const std::uint32_t extra = t1::Wtx_Extra_Ms(value);
    if (rs.TransportKind != kTransportSerial) {
        Usb_Set_Timeout(lib, extra);
        return true;
    }
    CommTimeouts t;
    if (!lib.os.GetCommTimeouts(rs.PortHandle, &t)) return false;
    t.ReadTotalTimeoutConstant = rs.ResponseTimeoutMs + extra;
    return lib.os.SetCommTimeouts(rs.PortHandle, t);
}

}  // namespace

ResultCode T1_Resync(Library& lib) {
    ReaderState& rs = lib.rs;
    if (rs.FrameAddr == kReaderAddress) return QV_OK;
    // A receive that delivers no header leaves a PCB that is no S-block response.
    std::uint8_t header[3] = {rs.FrameAddr, t1::kResynchRequest, 0};
    std::uint8_t storage[kReplyStorage];
    ResultCode received = 0;
    for (int attempt = 1; attempt <= kResyncAttempts; ++attempt) {
        const ResultCode sent = Send_Frame(lib, rs.FrameAddr, t1::kResynchRequest, 0, nullptr, 0);
        if (sent != QV_OK) return sent;
        ReaderReply reply{storage, 0};
        received = Receive_Frame(lib, header, reply);
        if (t1::Is_S_Response(header[1])) return QV_OK;
    }
    return received;
}

ResultCode T1_Answer_S_Request(Library& lib, std::uint8_t type, std::uint8_t value) {
    switch (type) {
        case t1::kSTypeIfs:
            // An information field of 0 bytes would stall the sending phase: refused like a
            // block of unknown kind.
            if (value == 0) return QV_T1_FAILED;
            lib.rs.IFSC = value;
            return Send_Frame(lib, t1::kBlockAddress, t1::kIfsResponse, 1, &value, 1);
        case t1::kSTypeAbort: {
            const ResultCode sent =
                Send_Frame(lib, t1::kBlockAddress, t1::kAbortResponse, 0, nullptr, 0);
            return sent != QV_OK ? sent : QV_T1_ABORTED;
        }
        case t1::kSTypeWtx:
            if (!Prolong_Wait(lib, value)) return QV_PORT_SETTINGS;
            return Send_Frame(lib, t1::kBlockAddress, t1::kWtxResponse, 1, &value, 1);
        default:
            return QV_T1_FAILED;
    }
}

}  // namespace qv
