// Card power-up and ATR, card presence and power-down.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

ResultCode ICC_Power_Up(Library& lib, std::uint8_t* answer, std::int32_t* answerLength);
ResultCode Power_Up_Card(Library& lib, std::uint32_t cardType, std::uint8_t* answer,
                         std::uint32_t* length);
ResultCode Query_Reader_Info(Library& lib, std::uint8_t* reply, std::int32_t* length);
// Reads TA1, protocol, WI, IFSC and BWI from AtrBuffer[0, AtrLength).
void Interpret_ATR(Library& lib);
// EtuMicros and WaitTimeMs from the interpreted ATR; Di must not be 0.
void Compute_Timing(Library& lib);

ResultCode Check_Card_Insert(Library& lib, std::uint8_t* present);
ResultCode ICC_Power_Down(Library& lib);
ResultCode Query_Card_Status(Library& lib, std::uint8_t* reply, std::int32_t* length);
ResultCode Power_Down_Card(Library& lib, std::uint32_t p2, std::uint8_t* reply,
                           std::int32_t* length);

}  // namespace qv
