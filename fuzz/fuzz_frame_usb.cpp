// Frame receive on USB: packets of any count, trailer and pace, driver faults.
#include "frame_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qv::fuzz::RunFrameTarget(data, size, qv::bounds::Line::Usb);
}
