// Short command APDUs as a card receives them, and the response it gives back.
#pragma once

#include <cstdint>
#include <optional>

#include "bytes.h"

namespace qv::emu {

struct CommandApdu {
    std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;          // Lc bytes
    bool hasLe = false;  // a trailing Le byte was sent
    std::uint8_t le = 0;
    // Bytes the command may get back: none without Le, 256 for an Le of 00.
    std::size_t Ne() const { return hasLe ? (le ? le : 256) : 0; }
};

// CLA INS P1 P2 [P3]; with a data field P3 is Lc and one more byte is Le. A five-byte
// command is header + Le. Anything else is not a short APDU.
std::optional<CommandApdu> ParseCommandApdu(const std::uint8_t* b, std::size_t n);

struct Response {
    Bytes data;
    std::uint16_t sw = 0x9000;
    Bytes Encode() const;  // data followed by SW1 SW2
    static Response Status(std::uint16_t sw) { return Response{{}, sw}; }
};

// The status words the cards give, as ISO 7816-4 names them.
namespace sw {
inline constexpr std::uint16_t kOk = 0x9000;
inline constexpr std::uint16_t kWrongLength = 0x6700;
inline constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
inline constexpr std::uint16_t kConditionsNotSatisfied = 0x6985;
inline constexpr std::uint16_t kNoCurrentEf = 0x6986;
inline constexpr std::uint16_t kFunctionNotSupported = 0x6A81;
inline constexpr std::uint16_t kFileNotFound = 0x6A82;
inline constexpr std::uint16_t kNotEnoughSpace = 0x6A84;
inline constexpr std::uint16_t kWrongP1P2 = 0x6A86;
inline constexpr std::uint16_t kOffsetOutside = 0x6B00;
inline constexpr std::uint16_t kWrongLeBase = 0x6C00;         // + the right length
inline constexpr std::uint16_t kBytesAvailableBase = 0x6100;  // + the count
inline constexpr std::uint16_t kInsNotSupported = 0x6D00;
inline constexpr std::uint16_t kClaNotSupported = 0x6E00;
inline constexpr std::uint16_t kNoPreciseDiagnosis = 0x6F00;
}  // namespace sw

}  // namespace qv::emu
