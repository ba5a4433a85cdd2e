#include "reader_profile.h"

#include "ports/ports.h"
#include "link/link.h"
#include "transport/transport.h"

namespace qvcard {

qv::ReceiveMode Receive_Mode_For(const std::string& option) {
    return qv::Receive_Mode_From(
        option.empty() ? nullptr : option.c_str(),
        qv::Receive_Mode_From_Environment(qv::ReceiveMode::FrameComplete));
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
