// The library's results and the reader's replies in words, for messages about the wire.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace qvcard
