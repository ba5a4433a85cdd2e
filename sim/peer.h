// What sits behind a simulated device: a peer that hears the host's bytes and answers.
// Time is virtual, in microseconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::sim {

// The way back to the host.
class PeerOutput {
  public:
    virtual ~PeerOutput() = default;
    // Bytes that start arriving at the host at atUs. On a serial line they are paced at the
    // line's rate (10 bits a byte), so one call is one burst; on USB one call is one frame,
    // cut into packets as the reader's driver delivers them.
    virtual void Send(std::uint64_t atUs, const std::uint8_t* data, std::size_t n) = 0;
};

class Peer {
  public:
    virtual ~Peer() = default;
    // The host's bytes have reached the peer at atUs. On a serial line hostBaud is the rate
    // the host sends at and data is one write; on USB hostBaud is 0 and data is one whole
    // frame reassembled from its packets.
    virtual void OnHostBytes(PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data,
                             std::size_t n, std::uint32_t hostBaud) = 0;
};

}  // namespace qv::sim
