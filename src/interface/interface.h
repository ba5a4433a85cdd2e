// The library's entry points that do work, over one Library.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

inline constexpr int kApduResponseStorage = 512;
// The longest response to a short APDU: 256 data bytes and the status word. The caller's buffer
// is only promised this much.
inline constexpr int kMaxApduResponse = 258;
inline constexpr std::uint16_t kApduTimeLimit = 30;  // tenths of a second

ResultCode Set_IFD(Library& lib, std::int32_t slot);
ResultCode Set_ICC_Type(Library& lib, std::int32_t type);

ResultCode Exchange_APDU(Library& lib, const std::uint8_t* command, std::int32_t length,
                         std::uint8_t* response, std::int32_t* responseLength);
// le 0 stands for none unless leWritten says the APDU ended in it (cases 2 and 4); a T=1 card
// that gets commands as written gets one only then.
ResultCode Exchange_Type1(Library& lib, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                          std::uint8_t p2, std::uint8_t lc, const std::uint8_t* data,
                          std::uint8_t le, bool leWritten, std::uint8_t* response,
                          std::uint32_t* responseLength, std::uint16_t timeLimit);
ResultCode Exchange_Type14(Library& lib, std::uint8_t cla, std::uint8_t ins, std::uint8_t p1,
                           std::uint8_t p2, std::uint8_t lc, const std::uint8_t* data,
                           std::uint8_t le, bool leWritten, std::uint8_t* response,
                           std::uint32_t* responseLength, std::uint16_t timeLimit);

}  // namespace qv
