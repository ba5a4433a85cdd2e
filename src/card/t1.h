// The host side of the T=1 block protocol; the reader carries one block per frame.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

namespace t1 {
struct Budget;
}

// Within an exchange the budget bounds it too: no request goes out once it is spent.
ResultCode T1_Resync(Library& lib, const t1::Budget* budget = nullptr);
// startMs: the Os clock when the exchange began (its opening resynchronisation), from which its
// budget runs.
ResultCode T1_Transceive(Library& lib, const std::uint8_t* command, std::int32_t length,
                         std::uint8_t* response, std::uint32_t* responseLength,
                         std::uint32_t responseCapacity, std::uint32_t startMs);
// waitLeftMs: how long the exchange may still wait, which a WTX request does not prolong past
// (though never below the transaction's own time-out).
ResultCode T1_Answer_S_Request(Library& lib, std::uint8_t type, std::uint8_t value,
                               std::uint32_t waitLeftMs = UINT32_MAX);

}  // namespace qv
