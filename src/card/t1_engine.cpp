#include "card/t1.h"

namespace qv {

ResultCode T1_Resync(Library&) {
    return 200;
}
ResultCode T1_Transceive(Library&, const std::uint8_t*, std::int32_t, std::uint8_t*,
                         std::uint32_t* responseLength, std::uint32_t) {
    *responseLength = 0;
    return 200;
}
ResultCode T1_Answer_S_Request(Library&, std::uint8_t, std::uint8_t) {
    return 200;
}

}  // namespace qv
