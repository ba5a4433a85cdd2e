// The read time-out of the next receives, on either wire.
#include "transport/transport.h"

namespace qv {

bool Set_Read_Timeout(Library& lib, std::uint32_t milliseconds) {
    ReaderState& rs = lib.rs;
    if (rs.TransportKind != kTransportSerial) {
        Usb_Set_Timeout(lib, milliseconds);
        return true;
    }
    CommTimeouts t;
    if (!lib.os.GetCommTimeouts(rs.PortHandle, &t)) return false;
    t.ReadTotalTimeoutConstant = milliseconds;
    return lib.os.SetCommTimeouts(rs.PortHandle, t);
}

}  // namespace qv
