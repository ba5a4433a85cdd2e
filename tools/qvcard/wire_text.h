// The library's results and the reader's replies in words, for messages about the wire.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace qvcard {

// The port's row in the port directory (1-8), and its name for people ("COM2", "the USB
// reader").
int Port_Entry(int port);
std::string Port_Name(int port);
// "result 133: the device cannot be opened": a result code with its meaning.
std::string Result(std::int32_t code);
// What a failed call tells: the reader's own report when the reply is one, the status word
// otherwise, always with the result code and its meaning.
std::string Failure_Text(std::int32_t code, const std::uint8_t* reply, std::int32_t length);
// What is seen to be wrong with a port's device after an open failed with result: asked only
// for the results a device can cause (it does not open, it is no serial port, no reader
// answers on it); empty when nothing is seen.
std::string Device_Problem_After(std::int32_t result, const PortDevice& device);

}  // namespace qvcard
