// Choosing the card slot the exchanges and power commands go to.
#include "interface/interface.h"

namespace qv {

ResultCode Set_IFD(Library& lib, std::int32_t slot) {
    // Only the low 8 bits count: 256 selects the first slot again.
    lib.rs.IfdSelect = static_cast<std::uint8_t>(slot);
    return QV_OK;
}

ResultCode Set_ICC_Type(Library&, std::int32_t) {
    return QV_OK;
}

}  // namespace qv
