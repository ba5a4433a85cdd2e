// Making a port current, and closing it.
#include "ports/ports.h"

namespace qv {

// Slots count from 1, and a number out of range changes nothing. A closed slot can be selected
// too: its stored handle and PortOpen are copied as they are.
ResultCode Select_Port_Slot(Library& lib, std::int32_t slot) {
    if (slot < 1 || slot > kSlotCount) return -1;
    const PortSlot& s = lib.Slot(slot);
    ReaderState& rs = lib.rs;
    rs.PortHandle = s.PortHandle;
    rs.PortOpen = s.PortOpen;
    rs.TransportKind = s.TransportKind;
    rs.CardType = s.CardType;
    // Card types 1 and 14 each have their own stored choice; any other type gives 0.
    rs.UseT1 = s.CardType == 1 ? s.UseT1Type1 : s.CardType == 14 ? s.UseT1Type14 : 0;
    rs.CurrentPortIndex = slot;
    rs.IFSC = s.IFSC;
    rs.LastSW = s.LastSW;
    return 0;
}

ResultCode Release_Port(Library& lib) {
    ReaderState& rs = lib.rs;
    if (rs.PortHandle != kNullHandle) lib.os.CloseHandle(rs.PortHandle);
    if (rs.CurrentPortIndex == -1) return 0;
    rs.PortHandle = kNullHandle;
    rs.PortOpen = 0;
    rs.TransportKind = kTransportNone;
    // Otherwise selecting this slot again would copy the closed handle back.
    if (PortSlot* s = lib.CurrentSlot()) {
        s->PortHandle = kNullHandle;
        s->PortOpen = 0;
        s->TransportKind = kTransportNone;
    }
    return 0;
}

ResultCode CloseCom(Library& lib) {
    lib.rs.LastResult = Release_Port(lib);
    return lib.rs.LastResult;
}

}  // namespace qv
