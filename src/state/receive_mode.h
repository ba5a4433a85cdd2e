// How a Library receives a serial reply frame: one read that ends after a 40 ms pause
// (interval), or exact reads of the frame's parts that end as soon as the frame is whole.
#pragma once

#include <cstdint>

namespace qv {

enum class ReceiveMode : std::uint8_t { Interval, FrameComplete };

// The mode a setting names ("frame" or "interval"); `otherwise` when it names neither or is
// absent (nullptr).
ReceiveMode Receive_Mode_From(const char* setting, ReceiveMode otherwise);

// The environment variable that chooses the mode where a Library is made.
inline constexpr const char* kReceiveSetting = "QVREADER_RECEIVE";
ReceiveMode Receive_Mode_From_Environment(ReceiveMode otherwise);

}  // namespace qv
