// Moving bytes to and from the reader: the serial port, the USB driver's packets, and the
// receive buffer both fill. The fill, drain and write operations report success with 1.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

// The transport's own success: the bytes asked for are in the receive buffer, or the USB time-out
// was handed to the driver. It is none of the library's result codes; the frame operations turn
// it into QV_OK or their own failure.
inline constexpr ResultCode kTransportOk = 1;

// Read time-out constant while a freshly opened serial port resets the link.
inline constexpr std::uint32_t kOpenReadTimeoutMs = 300;
inline constexpr std::uint32_t kReadIntervalMs = 40;
inline constexpr std::uint32_t kReadMultiplierMs = 2;
inline constexpr std::uint32_t kWriteMultiplierMs = 2;
inline constexpr std::uint32_t kWriteConstantMs = 20;

// Serial port.
ResultCode Open_Port(Library& lib, const char* path, std::uint8_t kind, std::uint8_t slot,
                     std::uint32_t readTimeoutConstant);
bool Apply_Default_Timeouts(Library& lib);
ResultCode Serial_Receive(Library& lib, Handle handle);
ResultCode Comm_Error_To_Result(Library& lib);

// The read time-out constant of the serial port, or the USB driver's read time-out; false when
// the serial port refuses it.
bool Set_Read_Timeout(Library& lib, std::uint32_t milliseconds);

// Receive buffer.
ResultCode Rx_Take(Library& lib, std::uint8_t* destination, std::uint32_t n,
                   std::uint32_t* taken);

// One reply frame into the receive buffer, for the frame decoder. Rx_Start begins it: USB and
// the interval receive fill the buffer at once; the frame-complete receive on a serial port
// reads nothing yet. Before each take of n bytes, Rx_Want reads, in the frame-complete
// receive, exactly the bytes the buffer lacks for it (readAhead when the buffer is empty and
// more than n cannot pass the frame's end), and does nothing otherwise. Rx_Finish ends it:
// with takeRest, it takes what is left of the reply off the line as the interval receive's
// one read would have; then it puts the port's time-outs back. Rx_Start and Rx_Want return
// kTransportOk or a ResultCode.
// The shortest frame: start byte, control, length and the sum.
inline constexpr std::uint32_t kShortestFrame = 5;
ResultCode Rx_Start(Library& lib);
ResultCode Rx_Want(Library& lib, std::uint32_t n, std::uint32_t readAhead = 0);
void Rx_Finish(Library& lib, bool takeRest);

// USB packets.
inline constexpr std::uint32_t kUsbPacketSize = 40;
// A reply frame fits in 8 packets; a device that keeps sending more is cut off here.
inline constexpr int kUsbMaxPacketsPerFrame = 16;
ResultCode Usb_Set_Timeout(Library& lib, std::uint32_t milliseconds);
ResultCode Usb_Send_Packets(Library& lib, Handle handle, const std::uint8_t* frame,
                            std::uint32_t length, std::uint32_t* written);
// One frame, its packets awaited within one time-out: the one last handed to the driver.
ResultCode Usb_Receive_Packets(Library& lib, Handle handle);

}  // namespace qv
