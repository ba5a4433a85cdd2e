// Carrying out a command for the card: one frame to a T=0 card, the block exchange to a T=1 one.
#pragma once

#include <cstdint>

#include "link/link.h"

namespace qv {

// The transaction for the card in the current slot. With the T=1 flag clear this is the reader
// transaction; with it set the library runs the block protocol itself: the reply time-out and
// the line purge, a resynchronisation (before every exchange, or where the settings say it is
// needed), the card told the IFSD of the settings where another is in force, then the
// exchange, with no retries around it.
ResultCode Card_Transact(Library& lib, const std::uint8_t* command, std::int32_t length,
                         ReaderReply& reply, std::uint16_t timeout, std::uint8_t t1Flag);

}  // namespace qv
