// A peer for tests: for each frame the host writes, the next step of a script checks what it
// heard and answers with bursts of bytes after so many milliseconds, or stays silent.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hex.h"
#include "peer.h"
#include "sim_os.h"

namespace qv::sim {

struct Burst {
    std::uint32_t afterMs;  // after the host's bytes were heard (serial) or written (USB)
    Bytes bytes;
};

class ScriptedPeer : public Peer {
  public:
    // The next host frame, whatever it is, is answered with these bursts (none: silence).
    ScriptedPeer& Answer(std::vector<Burst> bursts) { return Expect({}, std::move(bursts)); }
    ScriptedPeer& Answer(Bytes reply, std::uint32_t afterMs = 2) {
        return Answer({{afterMs, std::move(reply)}});
    }
    ScriptedPeer& Silence(int times = 1);
    // The next host frame must be `expect`; a difference is recorded in mismatches.
    ScriptedPeer& Expect(Bytes expect, std::vector<Burst> bursts);
    ScriptedPeer& Expect(Bytes expect, Bytes reply, std::uint32_t afterMs = 2) {
        return Expect(std::move(expect), {{afterMs, std::move(reply)}});
    }

    void OnHostBytes(PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data, std::size_t n,
                     std::uint32_t hostBaud) override;

    std::vector<Bytes> heard;              // every host write, in order
    std::vector<std::uint32_t> heardBaud;  // the host's rate for each (0 on USB)
    std::vector<std::string> mismatches;   // expectations not met, and unscripted writes
    std::size_t StepsLeft() const { return steps_.size(); }

  private:
    struct Step {
        Bytes expect;
        std::vector<Burst> bursts;
    };
    std::deque<Step> steps_;
};

// A hex literal of a test ("F0 00 04", "f00004", "F0:00:04") to bytes; a literal that does not
// read as hex stops the program, so that a typo cannot pass for a short frame.
Bytes Hex(const std::string& text);
// A whole link frame: header, data, and the 16-bit sum low byte first. The length byte is the
// data length modulo 256; set bit 0x08 of control yourself for 256 bytes or more.
Bytes Frame(std::uint8_t address, std::uint8_t control, const Bytes& data);

}  // namespace qv::sim
