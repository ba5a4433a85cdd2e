/*
 * Feeds host bytes to the firmware and sends each burst it returns at that burst's own time.
 */
#include "emulator_peer.h"

namespace qv::emu {

void EmulatorPeer::OnHostBytes(qv::sim::PeerOutput& out, std::uint64_t atUs,
                               const std::uint8_t* data, std::size_t n, std::uint32_t hostBaud) {
    for (const Burst& b : firmware_.OnHostBytes(atUs, data, n, hostBaud))
        out.Send(b.atUs, b.bytes.data(), b.bytes.size());
}

}  // namespace qv::emu
