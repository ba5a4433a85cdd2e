// The state of the current reader, the saved state of each port and the constant tables.
#pragma once

#include <cstdint>

#include "os/os.h"
#include "qvreader/qvreader.h"

namespace qv {

using ResultCode = std::int32_t;

inline constexpr int kRxBufferSize = 270;
inline constexpr int kAtrBufferSize = 36;
inline constexpr int kPortNameSize = 256;

inline constexpr std::uint32_t kBaudTable[8] = {4800,  9600,  14400, 19200,
                                                28800, 38400, 57600, 115200};
// Clock rate conversion factor Fi by the high nibble of TA1; reserved codes give 0.
inline constexpr std::uint16_t kFiTable[16] = {372, 372, 558, 744,  1116, 1488, 1860, 0,
                                               0,   512, 768, 1024, 1536, 2048, 0,    0};
// Baud rate adjustment factor Di by the low nibble of TA1; code 7 and reserved codes give 0.
inline constexpr std::uint8_t kDiTable[16] = {0, 1, 2, 4, 8, 16, 32, 0, 12, 20, 0, 0, 0, 0, 0, 0};

// TransportKind values.
inline constexpr std::uint8_t kTransportNone = 0;
inline constexpr std::uint8_t kTransportSerial = 1;
inline constexpr std::uint8_t kTransportUsb = 3;

// A frame-complete receive on the serial port in progress: when it began, how long it may
// last (the bound of the interval receive's one read), the bytes it has read, and the port's
// time-outs to put back when it is over.
struct FrameReceive {
    bool Active = false;
    bool Ended = false;  // the line went quiet, or the time is up: nothing more is read
    std::uint32_t StartMs = 0;
    std::uint32_t BoundMs = 0;
    std::uint32_t Received = 0;
    std::uint32_t LastByteMs = 0;  // when the last read that brought bytes ended
    std::uint32_t ConstantSet = 0;  // the read constant last given to the port, 0 none yet
    CommTimeouts Saved{};
};

struct ReaderState {
    // Port and connection.
    Handle PortHandle = kNullHandle;
    std::uint8_t PortOpen = 0;
    std::uint8_t TransportKind = kTransportNone;
    std::int32_t CurrentPortIndex = -1;
    std::uint32_t CurrentBaud = 9600;
    std::uint32_t SerialInQueue = 270;
    std::uint32_t SerialOutQueue = 270;
    std::uint32_t ResponseTimeoutMs = 1000;
    // The read time-out the transaction under way set: the normal wait for a reply or a block.
    std::uint32_t TransactTimeoutMs = 0;
    // The read time-out last handed to the USB driver; 0 until the library has set one.
    std::uint32_t UsbTimeoutMs = 0;
    ResultCode LastResult = QV_OK;

    // Card and protocol.
    std::uint8_t IfdSelect = 0;
    std::uint8_t CardType = 0;
    std::uint8_t UseT1 = 0;
    std::uint8_t IFSC = 32;
    std::uint8_t IFSCLimit = 240;
    std::uint16_t LastSW = 0x9000;
    std::uint8_t PowerUpMode = 0;
    std::uint8_t MemoryCardCode = 0;
    std::uint8_t AtrBuffer[kAtrBufferSize] = {};
    std::uint8_t AtrLength = 0;
    std::uint8_t WI = 0;
    std::uint8_t BWI = 0;
    std::uint8_t TA1 = 0;
    std::uint8_t CardClockMHz = 4;
    std::uint32_t EtuMicros = 0;
    std::uint32_t WaitTimeMs = 0;

    // Link and transport.
    std::uint8_t FrameAddr = 0;
    std::uint8_t FrameCtrl = 0;
    std::uint8_t FrameLen = 0;
    std::int32_t RetryCount = 0;
    std::uint8_t RxBuffer[kRxBufferSize] = {};
    std::uint32_t RxCount = 0;
    FrameReceive RxFrame;
    std::uint32_t UsbPacketPayload = 38;
};

struct PortSlot {
    Handle PortHandle = kNullHandle;
    std::uint8_t PortOpen = 0;
    std::uint8_t TransportKind = kTransportNone;
    std::uint8_t CardType = 0;
    std::uint8_t UseT1Type1 = 0;
    std::uint8_t UseT1Type14 = 0;
    std::uint8_t IFSC = 0;
    std::uint16_t LastSW = 0;
    std::uint32_t Baud = 0;
    char PortName[kPortNameSize] = {};
};

}  // namespace qv
