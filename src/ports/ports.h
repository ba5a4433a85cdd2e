// Opening and closing a reader, baud negotiation and speed settings.
#pragma once

#include <cstdint>

#include "os/record/recording_os.h"
#include "state/library.h"
#include "state/port_table.h"

namespace qv {

// Closes the current port and clears its slot. Always 0.
ResultCode Release_Port(Library& lib);
// Closes the current reader. Always 0.
ResultCode CloseCom(Library& lib);

}  // namespace qv

namespace qv {

// The speed settings file: the rate each serial port's reader was last moved to.
inline constexpr const char* kSpeedSection = "Speed";
inline constexpr const char* kSpeedFileName = "\\tarvo50.ini";
inline constexpr std::uint8_t kBaudIndex9600 = 1;
inline constexpr std::uint8_t kBaudIndex115200 = 7;

std::uint8_t Read_Speed_Setting(Library& lib, const char* portName);
// What a recording of the wire tells besides it: the library's version and where the speed
// settings are kept.
RecordingFacts Recording_Facts();
ResultCode Negotiate_Baud(Library& lib, std::uint8_t index, std::uint8_t* reply,
                          std::int32_t* replyLength);
ResultCode Set_Host_Baud(Library& lib, std::uint8_t index, std::uint8_t* reply,
                         std::int32_t* replyLength);
// Before a host closes the port: a serial reader moved to a higher rate goes back to 9600 (and
// the speed settings with it). A reader left at 115200 does not hear the next open's three link
// resets at 9600, which cost that open close to three seconds before the stored rate is tried,
// and a program that stores its rates under another key never finds it at all.
void Return_To_Opening_Rate(Library& lib);

// Opening a reader by port number (0 and 1 COM1, 2 to 4 COM2 to COM4, 5 and up the first USB
// reader), and by port name.
ResultCode InitCom(Library& lib, std::int32_t port, std::int32_t reserved);
ResultCode Open_Reader(Library& lib, const char* name);

}  // namespace qv
