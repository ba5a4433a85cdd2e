// Draining the receive buffer that both transports fill.
#include <cstring>

#include "transport/transport.h"

namespace qv {

ResultCode Rx_Take(Library& lib, std::uint8_t* destination, std::uint32_t n, std::uint32_t* taken) {
    ReaderState& rs = lib.rs;
    if (rs.RxCount < n) return QV_REPLY_TIMEOUT;
    if (n > 0) {
        std::memcpy(destination, rs.RxBuffer, n);
        std::memmove(rs.RxBuffer, rs.RxBuffer + n, rs.RxCount - n);
        rs.RxCount -= n;
    }
    *taken = n;
    return kTransportOk;
}

}  // namespace qv
