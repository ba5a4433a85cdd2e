// What answers the host: the emulated reader with its cards, or the reader's side of a
// recording played back.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware.h"
#include "options.h"

namespace qv::simtool {

class Responder {
  public:
    virtual ~Responder() = default;
    // Serial: a piece of the host's bytes as read, heard completely at atUs at hostBaud. USB
    // (hostBaud 0): one whole frame.
    virtual std::vector<qv::emu::Burst> OnHostBytes(std::uint64_t atUs, const std::uint8_t* data,
                                                    std::size_t n, std::uint32_t hostBaud) = 0;
    // The reader's line rate for bytes arriving at atUs.
    virtual std::uint32_t LineBaud(std::uint64_t atUs) const = 0;
    // On USB, whether each burst is one packet as it goes (else a frame to cut into packets).
    virtual bool RawPackets() const = 0;
    // SIGUSR1 (slot 1) or SIGUSR2 (slot 2): a card taken out or put back.
    virtual void OnCardSignal(int slot) = 0;
    // Descriptors of its own to wait on beside the host's, and what to do once they are ready
    // (fds[from] on are those it added); after each turn of the loop, whatever follows.
    virtual void Watch(std::vector<pollfd>&) {}
    virtual void OnReady(const std::vector<pollfd>&, std::size_t) {}
    virtual void AfterTurn() {}
    // True once the run is over by itself.
    virtual bool Done() const = 0;
    // Says how the run went; the exit status.
    virtual int Finish() = 0;
};

// The emulated reader as the options configure it; nullptr with the message for the user when
// a card outside it cannot be waited for.
std::unique_ptr<Responder> Make_Emulator(const Options& o, std::string* error);
// The reader's side of the recording the options name; nullptr with the message for the user
// when it cannot be read or is not of the options' kind of line.
std::unique_ptr<Responder> Make_Replay(const Options& o, std::string* error);

}  // namespace qv::simtool
