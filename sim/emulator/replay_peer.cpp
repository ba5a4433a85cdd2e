/*
 * Carries a replay's bursts to the simulated port, as packets on USB and as timed bytes on serial,
 * then arms the port's failed reads.
 */
#include "replay_peer.h"

namespace qv::emu {

void ReplayPeer::OnHostBytes(qv::sim::PeerOutput& out, std::uint64_t atUs,
                             const std::uint8_t* data, std::size_t n, std::uint32_t hostBaud) {
    // Rate 0 tells the replay that the data is one whole USB frame.
    for (const Burst& b : replay_.OnHostBytes(atUs, data, n, usb_ ? 0 : hostBaud)) {
        if (usb_)
            usb_->QueuePacket(b.atUs, b.bytes);
        else
            out.Send(b.atUs, b.bytes.data(), b.bytes.size());
    }
    for (const ReplayFault& f : replay_.TakeFaults()) {
        if (serial_) {
            serial_->failNextRead = true;
            serial_->readsBeforeFail = 0;
            serial_->failNextReadFlags = f.kind == LineKind::LineError ? f.errors : 0;
        } else if (usb_) {
            usb_->failNextRead = true;
        }
    }
}

}  // namespace qv::emu
