// Frames on the USB reader's packets: [count][count bytes][trailer], at most 38 bytes a
// packet, trailer 00 on the last packet of a frame and FF before it. A frame whose length is
// a multiple of 38 ends with a full packet; no empty packet follows.
#pragma once

#include "bytes.h"

namespace qv::emu {

inline constexpr std::size_t kUsbPayload = 38;

std::vector<Bytes> CutIntoPackets(const Bytes& frame);

// Puts the host's packets back together into frames.
class PacketAssembler {
  public:
    enum class Result { More, Frame, Bad };
    // One packet as read. Frame: the frame is in Take(). Bad: the packet was malformed (no
    // trailer, a count over 38 or beyond the packet); the frame in progress is dropped.
    Result Add(const std::uint8_t* packet, std::size_t n);
    Bytes Take() { return std::move(frame_); }

    static constexpr std::size_t kMaxFrame = 1024;

  private:
    Bytes frame_;
};

}  // namespace qv::emu
