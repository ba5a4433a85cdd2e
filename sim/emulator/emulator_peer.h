// The reader emulator behind a SimOs port: what the host writes goes to the firmware, the
// firmware's bursts come back through the port. On USB a gap fault gives two separate
// frames' worth of packets, each cut where the line would have paused.
#pragma once

#include "firmware.h"
#include "peer.h"

namespace qv::emu {

class EmulatorPeer : public qv::sim::Peer {
  public:
    explicit EmulatorPeer(FirmwareConfig config = {}) : firmware_(std::move(config)) {}

    void OnHostBytes(qv::sim::PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data,
                     std::size_t n, std::uint32_t hostBaud) override;

    Firmware& firmware() { return firmware_; }

  private:
    Firmware firmware_;
};

}  // namespace qv::emu
