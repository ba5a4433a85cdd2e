// Frame receive on the serial line: bytes, bursts, gaps, line errors.
#include "frame_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qv::fuzz::RunFrameTarget(data, size, qv::bounds::Line::Serial);
}
