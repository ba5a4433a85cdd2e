// Moving bytes to and from the reader: the serial port, the USB driver's packets, the receive
// of a reply frame into the buffer both fill, and the buffer's draining.
#pragma once

#include <cstdint>

#include "state/library.h"

namespace qv {

// What an operation that fills, drains or writes the byte stream gives: done, or its failure
// as one of the library's result codes. Done is none of them; the frame operations report it
// as QV_OK (Result()) or turn it into a failure of their own.
class TransportResult {
  public:
    static constexpr TransportResult Done() { return TransportResult(QV_OK); }
    // failure is never QV_OK.
    static constexpr TransportResult Failed(ResultCode failure) { return TransportResult(failure); }
    constexpr bool Ok() const { return result_ == QV_OK; }
    // The failure, or QV_OK when done.
    constexpr ResultCode Result() const { return result_; }
    friend constexpr bool operator==(TransportResult a, TransportResult b) {
        return a.result_ == b.result_;
    }
    friend constexpr bool operator!=(TransportResult a, TransportResult b) { return !(a == b); }

  private:
    explicit constexpr TransportResult(ResultCode result) : result_(result) {}
    ResultCode result_;
};
inline constexpr TransportResult kTransportDone = TransportResult::Done();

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
ResultCode Comm_Error_To_Result(Library& lib);

// The read time-out constant of the serial port, or the USB driver's read time-out; false when
// the serial port refuses it.
bool Set_Read_Timeout(Library& lib, std::uint32_t milliseconds);

// A reply frame into the receive buffer, in the Library's receive mode (receive.cpp compares
// the two). For the frame decoder: Receive_Begin starts the reply, Receive_Take takes each
// part of the frame, reading first what the mode still has to read, and Receive_End ends the
// reply, with takeRest taking what is left of a failed one off the line as the interval
// receive's one read would have. All three may read the line; Rx_Take reads nothing.
// The shortest frame: start byte, control, length and the sum.
inline constexpr std::uint32_t kShortestFrame = 5;
TransportResult Receive_Begin(Library& lib);
// n bytes off the front of the reply; readAhead: how many the mode may read at once while the
// buffer is empty, where no frame can end before them.
TransportResult Receive_Take(Library& lib, std::uint8_t* destination, std::uint32_t n,
                             std::uint32_t readAhead = 0);
void Receive_End(Library& lib, bool takeRest);
// The interval receive: one read of up to 270 bytes that ends 40 ms after the last byte, in
// place of whatever the buffer held.
TransportResult Interval_Receive(Library& lib, Handle handle);
// The receive buffer alone: n bytes off its front, or QV_REPLY_TIMEOUT and nothing taken when
// it holds fewer.
TransportResult Rx_Take(Library& lib, std::uint8_t* destination, std::uint32_t n,
                        std::uint32_t* taken);

// USB packets.
inline constexpr std::uint32_t kUsbPacketSize = 40;
// A reply frame fits in 8 packets; a device that keeps sending more is cut off here.
inline constexpr int kUsbMaxPacketsPerFrame = 16;
// Always done: a driver that refuses the time-out is not reported.
TransportResult Usb_Set_Timeout(Library& lib, std::uint32_t milliseconds);
TransportResult Usb_Send_Packets(Library& lib, Handle handle, const std::uint8_t* frame,
                                 std::uint32_t length, std::uint32_t* written);
// One frame, its packets awaited within one time-out: the one last handed to the driver.
TransportResult Usb_Receive_Packets(Library& lib, Handle handle);

}  // namespace qv
