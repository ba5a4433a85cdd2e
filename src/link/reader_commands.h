// The reader's own command set (class 0xB0, frames to address 0xF0): each command's bytes and
// reply time-out, named once.
#pragma once

#include <cstdint>

#include "link/link.h"

namespace qv {

inline constexpr std::uint8_t kReaderClass = 0xB0;

struct ReaderCommandSpec {
    std::uint8_t Ins;
    std::uint8_t P1;
    std::uint8_t Le;
    std::uint16_t Timeout;  // units of 100 ms
};

// P2 is given by the sender: card type, power-down selector, activate mode, or 0.
inline constexpr ReaderCommandSpec kCardStatus{0x00, 0x00, 0x02, 50};
inline constexpr ReaderCommandSpec kPowerUpAsync{0x02, 0x01, 0x21, 100};
inline constexpr ReaderCommandSpec kPowerUpMemory{0x02, 0x02, 0x0C, 100};
inline constexpr ReaderCommandSpec kPowerDown{0x03, 0x00, 0x00, 100};
// The activate command's time-out depends on the mode; its sender passes it.
inline constexpr ReaderCommandSpec kActivate{0x09, 0x00, 0x00, 100};
// One data byte, the baud index.
inline constexpr ReaderCommandSpec kSetBaud{0x0A, 0x00, 0x00, 50};
inline constexpr ReaderCommandSpec kReaderInfo{0x31, 0x00, 0x00, 100};

// The link reset is four bytes with no fifth, sent in frame F0 00 04.
inline constexpr std::uint8_t kLinkResetCommand[4] = {kReaderClass, 0xE1, 0x00, 0x00};

// Builds a reader command and carries it out with the T=1 flag clear.
ResultCode Reader_Command(Library& lib, const ReaderCommandSpec& spec, std::uint8_t p2,
                          const std::uint8_t* data, std::uint8_t lc, ReaderReply& reply,
                          std::uint16_t timeout);
inline ResultCode Reader_Command(Library& lib, const ReaderCommandSpec& spec, std::uint8_t p2,
                                 ReaderReply& reply) {
    return Reader_Command(lib, spec, p2, nullptr, 0, reply, spec.Timeout);
}

}  // namespace qv
