// Closing the current reader and clearing its slot.
#include "ports/ports.h"

#include "qvreader/qvreader.h"

namespace qv {

// The slot is cleared along with the shared state because Open_Reader reselects a slot whose
// PortOpen is still set, which would bring a closed handle back into use.
ResultCode Release_Port(Library& lib) {
    ReaderState& rs = lib.rs;
    // A failed close is ignored.
    if (rs.PortHandle != kNullHandle) lib.os.CloseHandle(rs.PortHandle);
    if (rs.CurrentPortIndex == -1) return QV_OK;
    rs.PortHandle = kNullHandle;
    rs.PortOpen = 0;
    rs.TransportKind = kTransportNone;
    if (PortSlot* s = lib.Current_Slot()) {
        s->PortHandle = kNullHandle;
        s->PortOpen = 0;
        s->TransportKind = kTransportNone;
    }
    return QV_OK;
}

ResultCode CloseCom(Library& lib) {
    lib.rs.LastResult = Release_Port(lib);
    return lib.rs.LastResult;
}

}  // namespace qv
