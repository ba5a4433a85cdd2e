// A tty as a COM port: opened exclusively in raw binary mode, with reads and writes bounded
// by the port's time-outs.
#pragma once

#include <cstdint>

#include "os/posix/device.h"

namespace qv::posix {

// The descriptor, or -1 when the path does not open, is no tty, or is held by another open.
int OpenSerialPort(const char* path);
// Gives up the exclusive mode before closing, so that a later open, by anyone, succeeds.
void CloseSerialPort(int fd);

bool SerialRead(Device& port, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got);
bool SerialWrite(Device& port, const std::uint8_t* buffer, std::uint32_t count,
                 std::uint32_t* written);
// Discards what the purge flags name of the receive and transmit queues.
bool SerialPurge(int fd, std::uint32_t flags);

}  // namespace qv::posix
