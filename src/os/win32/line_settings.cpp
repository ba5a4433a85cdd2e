#include "os/win32/line_settings.h"

namespace qv::win32 {

namespace {
// One bit each for the handshakes a port may have on: CTS and DSR output flow, XON/XOFF both
// ways, and DTR or RTS handshaking.
constexpr std::uint32_t kOutCts = 0x01, kOutDsr = 0x02, kOutX = 0x04, kInX = 0x08,
                        kDtrHandshake = 0x10, kRtsHandshake = 0x20;
}  // namespace

LineSettings FromDcb(const DCB& dcb) {
    LineSettings s;
    s.BaudRate = dcb.BaudRate;
    s.ByteSize = dcb.ByteSize;
    s.Parity = dcb.Parity;
    s.StopBits = dcb.StopBits;
    s.FlowControl = (dcb.fOutxCtsFlow ? kOutCts : 0) | (dcb.fOutxDsrFlow ? kOutDsr : 0) |
                    (dcb.fOutX ? kOutX : 0) | (dcb.fInX ? kInX : 0) |
                    (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ? kDtrHandshake : 0) |
                    (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE ? kRtsHandshake : 0);
    return s;
}

void IntoDcb(const LineSettings& settings, DCB* dcb) {
    dcb->BaudRate = settings.BaudRate;
    dcb->ByteSize = settings.ByteSize;
    dcb->Parity = settings.Parity;
    dcb->StopBits = settings.StopBits;
}

}  // namespace qv::win32
