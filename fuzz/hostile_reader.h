// A reader at the other end of the wire that answers every frame the host writes as the
// fuzzer's bytes say: silence, a valid frame with any header and data, raw bytes, a frame cut
// by a gap, bytes trickling in, a line error, a driver fault, raw USB packets at any pace.
// Replies set up by the target come first, so that a target can get a card powered up before
// the fuzzer's bytes take over.
#pragma once

#include <deque>

#include "fuzz_input.h"
#include "peer.h"
#include "sim_os.h"

namespace qv::fuzz {

class HostileReader : public sim::Peer {
  public:
    explicit HostileReader(FuzzInput& in) : in_(in) {}

    // The devices whose faults the fuzzer may switch on (one of them is null).
    void Wire(sim::SerialDevice* serial, sim::UsbDevice* usb) {
        serial_ = serial;
        usb_ = usb;
    }
    // The next host frame, whatever it is, gets this reply, before the fuzzer has a say.
    void Prepare(sim::Bytes reply) { prepared_.push_back(std::move(reply)); }

    void OnHostBytes(sim::PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data,
                     std::size_t n, std::uint32_t hostBaud) override;

    int framesHeard = 0;

  private:
    void Act(sim::PeerOutput& out, std::uint64_t atUs, int depth);
    std::uint64_t DelayUs();

    FuzzInput& in_;
    sim::SerialDevice* serial_ = nullptr;
    sim::UsbDevice* usb_ = nullptr;
    std::deque<sim::Bytes> prepared_;
};

}  // namespace qv::fuzz
