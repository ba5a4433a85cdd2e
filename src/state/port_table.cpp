// Making a port current: the reader state takes the slot's saved fields.
#include "state/port_table.h"

#include "qvreader/qvreader.h"

namespace qv {

ResultCode Select_Port_Slot(Library& lib, std::int32_t slot) {
    if (slot < 1 || slot > kSlotCount) return QV_BAD_ARGUMENT;
    const PortSlot& s = lib.Slot(slot);
    ReaderState& rs = lib.rs;
    rs.PortHandle = s.PortHandle;
    rs.PortOpen = s.PortOpen;
    rs.TransportKind = s.TransportKind;
    rs.CardType = s.CardType;
    rs.UseT1 = s.CardType == kCardTypeSlot1   ? s.UseT1Type1
               : s.CardType == kCardTypeSlot2 ? s.UseT1Type14
                                              : 0;
    rs.CurrentPortIndex = slot;
    rs.IFSC = s.IFSC;
    rs.LastSW = s.LastSW;
    return QV_OK;
}

}  // namespace qv
