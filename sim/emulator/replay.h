// The reader's side of a wire recording, played back free of I/O: each frame the host sends
// is held against the next one the recording holds, and the replies recorded after it go out,
// at their recorded distance from the host's frame or at once.
//
// Strict (the default): the host's frame, and on a serial line its rate, must be the
// recorded one; the first that differs ends the replay, and Summary() says where and how.
// Lenient: only the order is kept; each host frame is answered with what followed the next
// recorded one, and a difference is a note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware.h"
#include "recording.h"

namespace qv::emu {

enum class ReplayTiming { Recorded, Fast };

struct ReplayOptions {
    bool lenient = false;
    ReplayTiming timing = ReplayTiming::Recorded;
};

// A failed read the recording holds: the read after the host's frame fails so.
struct ReplayFault {
    int line = 0;
    LineKind kind = LineKind::LineError;
    std::uint32_t errors = 0;
};

class Replay {
  public:
    enum class State { Playing, Finished, Differed };

    Replay(Recording recording, ReplayOptions options);

    // Serial: one write of the host, heard completely at atUs at hostBaud. USB (hostBaud 0):
    // one whole frame put together from the host's packets, heard at atUs. What goes back: on
    // a serial line bursts of bytes, on USB each burst one packet.
    std::vector<Burst> OnHostBytes(std::uint64_t atUs, const std::uint8_t* data, std::size_t n,
                                   std::uint32_t hostBaud);
    // The failed reads due after the frames heard so far, taken once.
    std::vector<ReplayFault> TakeFaults() { return std::move(faults_); }
    // Lenient differences, taken once.
    std::vector<std::string> TakeNotes() { return std::move(notes_); }

    State state() const { return state_; }
    // How far the replay got, or where and how the host differed, for the last word.
    std::string Summary() const;
    // The rate the reader's line is at: the recording's next host frame's.
    std::uint32_t LineBaud() const;

  private:
    struct Step {
        int line = 0;       // the host frame's (first) line
        int lastLine = 0;   // its last line (on USB, its last packet)
        Bytes frame;
        std::uint32_t rate = 0;
        std::uint64_t endUs = 0;  // when the recorded frame was whole on the wire
        std::vector<const RecordedLine*> replies;
    };

    void Build();
    void OnFrame(std::uint64_t atUs, const Bytes& frame, std::uint32_t hostBaud,
                 std::vector<Burst>& out);
    std::string Difference(const Step& s, const Bytes& frame, std::uint32_t hostBaud) const;
    // The reader lines recorded after a host frame that was whole at endUs, for one heard at
    // atUs.
    void Play(const std::vector<const RecordedLine*>& replies, std::uint64_t endUs,
              std::uint64_t atUs, std::vector<Burst>& out);

    Recording recording_;
    ReplayOptions options_;
    std::vector<Step> steps_;
    std::vector<const RecordedLine*> before_;  // reader lines before the host's first frame
    std::size_t next_ = 0;
    State state_ = State::Playing;
    std::string report_;
    Bytes heard_;  // the host's serial bytes of a frame not yet whole
    std::uint64_t lineFreeUs_ = 0;
    std::vector<ReplayFault> faults_;
    std::vector<std::string> notes_;
};

}  // namespace qv::emu
