// A serial reader put back at the rate a fresh one starts at, before its port is closed.
#include "ports/ports.h"

#include "link/link.h"
#include "transport/transport.h"

namespace qv {

void Return_To_Opening_Rate(Library& lib) {
    if (lib.rs.PortOpen == 0 || lib.rs.TransportKind != kTransportSerial ||
        lib.rs.CurrentBaud == kBaudTable[kBaudIndex9600])
        return;
    std::uint8_t reply[kReplyStorage];
    std::int32_t length = 0;
    // A reader that does not follow stays where it is; the next open finds it at the stored rate.
    Negotiate_Baud(lib, kBaudIndex9600, reply, &length);
}

}  // namespace qv
