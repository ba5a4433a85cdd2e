// How long each call that talks to the reader may last, whatever the reader sends, in terms of
// the time-outs it sets: the bounds docs/reliability.md states, checked by the fuzz targets and
// the fault matrix in virtual time.
#pragma once

#include <algorithm>
#include <cstdint>

#include "card/t1_blocks.h"
#include "interface/interface.h"
#include "link/reader_commands.h"
#include "state/reader_state.h"
#include "transport/transport.h"

namespace qv::bounds {

using Ms = std::uint64_t;

enum class Line { Serial, Usb };

// Frames of the calls: a five-byte reader command, the set-baud command with its index, the
// link reset, and the longest card command.
inline constexpr std::uint32_t kReaderCommandFrame = 5 + 5;
inline constexpr std::uint32_t kSetBaudFrame = 6 + 5;
inline constexpr std::uint32_t kLinkResetFrame = 4 + 5;
inline constexpr std::uint32_t kLongestCardFrame = 261 + 5;

// Writing a frame of n bytes: the serial write time-outs (a USB write returns at once).
inline Ms WriteMs(Line line, std::uint32_t frameBytes) {
    return line == Line::Serial ? Ms{kWriteMultiplierMs} * frameBytes + kWriteConstantMs : 0;
}

// Reading the clock for a USB frame's deadline: SimOs lets a millisecond pass at each reading,
// and two of them fall outside the deadline (the one that starts it, and the one that finds it
// past after a packet came in at its very end).
inline constexpr Ms kDeadlineClockMs = 2;

// One receive at a read time-out of timeoutMs: a serial read ends at 2 x 270 + the constant at
// the latest; the packets of one USB frame share the time-out of the receive.
inline Ms ReceiveMs(Line line, Ms timeoutMs) {
    return line == Line::Serial ? Ms{kReadMultiplierMs} * kRxBufferSize + timeoutMs
                                : timeoutMs + kDeadlineClockMs;
}

// One reader transaction: three attempts, each a write and a receive.
inline Ms TransactionMs(Line line, std::uint16_t timeLimit, std::uint32_t frameBytes) {
    return 3 * (WriteMs(line, frameBytes) + ReceiveMs(line, Ms{100} * timeLimit));
}

// The link reset: three attempts, each a write and a receive, two 50 ms waits and the closing
// 100 ms (or a third 50 ms) wait; a few clock polls beyond each wait.
inline constexpr Ms kWaitSlackMs = 3;
inline Ms HandshakeMs(Line line, Ms receiveMs) {
    return 3 * (WriteMs(line, kLinkResetFrame) + receiveMs) + 200 + 3 * kWaitSlackMs;
}

// InitCom. Serial: the handshake at the open's 300 ms, then either the baud negotiation to the
// stored rate or (reader silent) a second handshake at the stored rate, then the negotiation to
// 115200. A negotiation is the set-baud command, and a second one back to the rate the file
// holds when the new rate cannot be stored.
// USB: the handshake alone. The library has set the new device no time-out of its own yet, so a
// frame has no deadline to share: each of its packets may take the driver's own time-out.
inline Ms InitComMs(Line line, Ms usbOpenTimeoutMs) {
    if (line == Line::Usb) return HandshakeMs(line, kUsbMaxPacketsPerFrame * usbOpenTimeoutMs);
    const Ms negotiation = 2 * TransactionMs(line, kSetBaud.Timeout, kSetBaudFrame);
    const Ms handshake = HandshakeMs(line, ReceiveMs(line, kOpenReadTimeoutMs));
    return handshake + std::max(handshake, negotiation) + negotiation;
}

// The time limit the activate command of an asynchronous card gets.
inline std::uint16_t ActivateTimeLimit(std::uint32_t responseTimeoutMs) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(responseTimeoutMs / 100, 0xFFFF));
}

// ICC_Power_Up, given the response time-out it leaves: an asynchronous card costs the power-up
// and the activate at the card's time-out; a memory card the power-up, the memory power-up,
// the reader information and the activate (or the power-down), each at 10 s.
inline Ms PowerUpMs(Line line, std::uint32_t responseTimeoutMs) {
    const Ms tenSeconds = TransactionMs(line, kPowerUpAsync.Timeout, kReaderCommandFrame);
    const Ms async =
        tenSeconds + TransactionMs(line, ActivateTimeLimit(responseTimeoutMs), kReaderCommandFrame);
    return std::max(async, 4 * tenSeconds);
}

inline Ms CheckCardInsertMs(Line line) {
    return TransactionMs(line, kCardStatus.Timeout, kReaderCommandFrame);
}

inline Ms PowerDownMs(Line line) {
    return TransactionMs(line, kPowerDown.Timeout, kReaderCommandFrame);
}

// Exchange_APDU to a T=0 card: one transaction at the APDU time limit.
inline Ms ExchangeT0Ms(Line line) {
    return TransactionMs(line, kApduTimeLimit, kLongestCardFrame);
}

// Exchange_APDU to a T=1 card: the exchange's budget, which runs from its opening
// resynchronisation and bounds the later ones, the one normal receive that may be under way when
// the budget runs out and the write before it, then the power-down of a card the exchange gave
// up on.
inline Ms ExchangeT1Ms(Line line) {
    const Ms receive = ReceiveMs(line, Ms{100} * kApduTimeLimit);
    return t1::kExchangeBudgetMs + receive + WriteMs(line, kLongestCardFrame) + PowerDownMs(line);
}

// The slowest answer to reset the library accepts: FI 13 (Fi 2048) with DI 1, the card's clock
// at 4 MHz, so an etu of 512 us; WI 255 for T=0 and BWI 9 for T=1.
inline constexpr std::uint32_t kSlowestEtuUs = 2048 / (1 * 4);
inline constexpr std::uint32_t kSlowestT0WaitMs = (255u * kSlowestEtuUs * 96) / 100;
inline constexpr std::uint32_t kSlowestT1WaitMs =
    ((1u << 9) * 35712) / (4 * 100) + 11 * kSlowestEtuUs;
inline constexpr std::uint32_t kSlowestWaitMs = std::max(kSlowestT0WaitMs, kSlowestT1WaitMs);

}  // namespace qv::bounds
