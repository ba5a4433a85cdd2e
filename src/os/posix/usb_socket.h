// The USB reader's driver stand-in: a SOCK_SEQPACKET Unix socket, one packet per read and
// per write, with a receive time-out set through the driver's I/O control.
#pragma once

#include <cstdint>

namespace qv::posix {

// The time-out a read has until the library sets one.
inline constexpr std::uint32_t kUsbDefaultTimeoutMs = 3000;

// The connected descriptor, or -1 when nothing listens at the path.
int OpenUsbSocket(const char* path);

// One packet. A packet longer than count fails the read; a read that times out succeeds
// with 0 bytes; a server that has gone fails it.
bool UsbRead(int fd, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got);
// One packet of count bytes, all or nothing.
bool UsbWrite(int fd, const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written);
// The driver's I/O control: only the receive time-out, 4 bytes little-endian milliseconds
// (0: wait without bound).
bool UsbControl(int fd, std::uint32_t code, const void* in, std::uint32_t inSize);

}  // namespace qv::posix
