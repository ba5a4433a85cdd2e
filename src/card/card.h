// Card power-up and ATR, card presence and power-down.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

// The ceiling of the response time-out: the longest wait an ATR of defined values asks for,
// T=0 with WI 255 at Fi 2048 and Di 1 (WI x etu x 96 / 100 with an etu of 2048 / 4 us:
// 125,337 ms), so that no such card loses time to it, while no ATR can make every later
// power-up and exchange wait for hours.
inline constexpr std::uint32_t kResponseTimeoutCeilingMs = 255u * (2048u / 4u) * 96u / 100u;

// The power-up that PowerUpMode records: a processor card's asynchronous one, or a memory card's.
inline constexpr std::uint8_t kModeAsync = 1;
inline constexpr std::uint8_t kModeMemory = 2;

ResultCode ICC_Power_Up(Library& lib, std::uint8_t* answer, std::int32_t* answerLength);
ResultCode Power_Up_Card(Library& lib, std::uint32_t cardType, std::uint8_t* answer,
                         std::uint32_t* length);
ResultCode Query_Reader_Info(Library& lib, std::uint8_t* reply, std::int32_t* length);
// TA1, protocol, WI, IFSC and BWI by the library's rules, from the parsed AtrBuffer[0, AtrLength).
void Interpret_ATR(Library& lib);
// EtuMicros and WaitTimeMs from the interpreted ATR; Di must not be 0.
void Compute_Timing(Library& lib);

ResultCode Check_Card_Insert(Library& lib, std::uint8_t* present);
ResultCode ICC_Power_Down(Library& lib);
ResultCode Query_Card_Status(Library& lib, std::uint8_t* reply, std::int32_t* length);
ResultCode Power_Down_Card(Library& lib, std::uint32_t p2, std::uint8_t* reply,
                           std::int32_t* length);

}  // namespace qv
