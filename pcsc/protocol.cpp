// The protocol pcscd asks for: the reader speaks whatever the card's ATR names, nothing else.
#include <pcsclite.h>

#include "handler_ops.h"
#include "log.h"
#include "reader_table.h"

namespace qv::pcsc {

RESPONSECODE Set_Protocol(Reader& r, std::uint32_t lun, DWORD protocol) {
    const SlotState& s = r.Slot(Slot_Of(lun));
    if (!s.Powered) {
        Log_Text(lun, "a protocol was asked for with no powered card");
        return IFD_COMMUNICATION_ERROR;
    }
    const DWORD own = s.T1 ? SCARD_PROTOCOL_T1 : SCARD_PROTOCOL_T0;
    if (protocol == own) return IFD_SUCCESS;
    Log_Text(lun, "the card speaks T=%d; protocol 0x%lX is refused", s.T1 ? 1 : 0,
             static_cast<unsigned long>(protocol));
    return IFD_PROTOCOL_NOT_SUPPORTED;
}

}  // namespace qv::pcsc
