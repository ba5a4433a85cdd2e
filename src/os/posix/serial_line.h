// A tty's line settings as a COM port's device control block shows them: any rate (the eight
// reader rates among them, 14400 and 28800 too), data bits, parity, stop bits, and whether
// hardware flow control is on.
#pragma once

#include <cstdint>

#include "os/os.h"

namespace qv::posix {

// LineSettings::FlowControl when the port uses RTS/CTS handshake.
inline constexpr std::uint32_t kFlowRtsCts = 1;

inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kTwoStopBits = 2;

bool ReadLineSettings(int fd, LineSettings* settings);
// Sets rate, data bits, parity and stop bits; flow control and everything else stays as the
// port has it. Fails, leaving the port as it was, for settings the line cannot take.
bool WriteLineSettings(int fd, const LineSettings& settings);

}  // namespace qv::posix
