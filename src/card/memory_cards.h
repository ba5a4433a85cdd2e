// Recognising a synchronous memory card's family by the identification bytes the reader
// returns at power-up.
#pragma once

#include <cstdint>

#include "state/reader_state.h"

namespace qv {

// Whether the reader places the two-byte identification before the four-byte one, as its
// information reply (bytes 9 and 10) tells. A failed or short reply: four-byte first.
bool Two_Byte_Id_First(ResultCode infoResult, const std::uint8_t* info, std::int32_t infoLength);
// The family code of the first matching identification, or -1. Bytes at or past `length` are
// not part of the reply and match nothing.
int Identify_Memory_Card(const std::uint8_t* reply, std::uint32_t length, bool twoByteFirst);

}  // namespace qv
