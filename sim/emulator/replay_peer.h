// A recording's reader side behind a SimOs port: the replay answers the host's frames, and the
// failed reads it holds are made on the simulated port, line errors with their own flags.
#pragma once

#include "peer.h"
#include "replay.h"
#include "sim_os.h"

namespace qv::emu {

class ReplayPeer : public qv::sim::Peer {
  public:
    // One of serial and usb is the port the peer sits behind.
    ReplayPeer(Replay& replay, qv::sim::SerialDevice* serial, qv::sim::UsbDevice* usb)
        : replay_(replay), serial_(serial), usb_(usb) {}

    void OnHostBytes(qv::sim::PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data,
                     std::size_t n, std::uint32_t hostBaud) override;

  private:
    Replay& replay_;
    qv::sim::SerialDevice* serial_;
    qv::sim::UsbDevice* usb_;
};

}  // namespace qv::emu
