// The state of the current reader, the saved state of each port and the constant tables.
#pragma once

#include <cstdint>

#include "os/os.h"
#include "qvreader/qvreader.h"
#include "state/library_settings.h"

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

// What the host knows of one card's T=1 link on a port, kept from one exchange to the next so
// that an exchange needs no resynchronisation of its own.
struct T1Link {
    // Both sides' sequence numbers are known: a resynchronisation or an exchange completed
    // since the card was powered up, and nothing failed since.
    bool Synced = false;
    std::uint8_t NextNs = 0;  // N(S) of the host's next I-block
    // The IFSD in force: 32 after a power-up or a resynchronisation, else what the card's
    // S(IFS response) confirmed.
    std::uint8_t Ifsd = kInitialIfsd;
    bool IfsRefused = false;  // the card did not answer an S(IFS request): it is not asked again
};

// Which card the reader takes the frames to the card address 10 for: after a resynchronisation
// to a card's address it routes every T=1 block there, until a reader command ends that.
struct T1Route {
    // The card type whose T=1 exchange the reader may still be in; 0 surely none (the reader
    // answered a reader command since).
    std::uint8_t ExchangeType = 0;
    // ... and surely is in: its resynchronisation was answered and no reader command went out
    // since.
    bool Routed = false;
};

// The card types of the reader's two card slots, as the power-up and T=1 commands name them.
inline constexpr std::uint8_t kCardTypeSlot1 = 1;
inline constexpr std::uint8_t kCardTypeSlot2 = 14;

// The card type a slot selection names: 0 is slot 1, any other value slot 2.
inline constexpr std::uint8_t Selected_Card_Type(std::uint8_t ifdSelect) {
    return ifdSelect == 0 ? kCardTypeSlot1 : kCardTypeSlot2;
}

// An entry of the port table (one open reader port and what the library keeps for it), not a
// card slot.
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
    T1Route Route;
    T1Link T1Links[2];  // the card of type 1, and the second slot's (as UseT1Type1, UseT1Type14)
};

// Whether the card of `cardType` in a port slot speaks T=1 (any type but slot 1's is slot 2's).
inline std::uint8_t& Uses_T1(PortSlot& slot, std::uint8_t cardType) {
    return cardType == kCardTypeSlot1 ? slot.UseT1Type1 : slot.UseT1Type14;
}
inline std::uint8_t Uses_T1(const PortSlot& slot, std::uint8_t cardType) {
    return cardType == kCardTypeSlot1 ? slot.UseT1Type1 : slot.UseT1Type14;
}

// The T=1 link of the card of `cardType` in a port slot.
inline T1Link& T1_Link(PortSlot& slot, std::uint8_t cardType) {
    return slot.T1Links[cardType == kCardTypeSlot1 ? 0 : 1];
}
inline const T1Link& T1_Link(const PortSlot& slot, std::uint8_t cardType) {
    return slot.T1Links[cardType == kCardTypeSlot1 ? 0 : 1];
}

}  // namespace qv
