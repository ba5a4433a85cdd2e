#include "reader_profile.h"

#include "ports/ports.h"
#include "link/link.h"
#include "transport/transport.h"

namespace qvcard {

qv::LibrarySettings Settings_For(const std::string& receiveOption) {
    qv::LibrarySettings s = qv::Settings_From_Environment(qv::kQvcardSettings);
    s.Receive =
        qv::Receive_Mode_From(receiveOption.empty() ? nullptr : receiveOption.c_str(), s.Receive);
    return s;
}

void Return_To_Opening_Rate(qv::Library& lib) {
    if (lib.rs.PortOpen == 0 || lib.rs.TransportKind != qv::kTransportSerial ||
        lib.rs.CurrentBaud == qv::kBaudTable[qv::kBaudIndex9600])
        return;
    std::uint8_t reply[qv::kReplyStorage];
    std::int32_t length = 0;
    // A reader that does not follow stays where it is; the next open finds it at the stored rate.
    qv::Negotiate_Baud(lib, qv::kBaudIndex9600, reply, &length);
}

}  // namespace qvcard
