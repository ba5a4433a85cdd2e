// Control codes: the reader has no features (PIN pad, display) to offer.
#include <reader.h>

#include "handler_ops.h"
#include "log.h"

namespace qv::pcsc {

RESPONSECODE Control(std::uint32_t lun, DWORD code, PDWORD bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    if (code == CM_IOCTL_GET_FEATURE_REQUEST) return IFD_SUCCESS;
    Log_Text(lun, "control code 0x%lX is not supported", static_cast<unsigned long>(code));
    return IFD_ERROR_NOT_SUPPORTED;
}

}  // namespace qv::pcsc
