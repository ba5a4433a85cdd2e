// The host side of the T=1 block protocol; the reader carries one block per frame.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

ResultCode T1_Resync(Library& lib);
ResultCode T1_Transceive(Library& lib, const std::uint8_t* command, std::int32_t length,
                         std::uint8_t* response, std::uint32_t* responseLength,
                         std::uint32_t responseCapacity);
ResultCode T1_Answer_S_Request(Library& lib, std::uint8_t type, std::uint8_t value);

}  // namespace qv
