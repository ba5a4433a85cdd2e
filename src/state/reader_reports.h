// The reader's own reports in place of a card's answer, as the status word its reply leaves.
#pragma once

#include <cstdint>

namespace qv {

// The reader's own two-byte reports begin with a status byte no card uses.
inline constexpr std::uint8_t kReportSw1 = 0x70;
inline constexpr std::uint8_t kReportSw1Other = 0xFF;

inline bool Is_Reader_Report(std::uint16_t sw) {
    return (sw >> 8) == kReportSw1 || (sw >> 8) == kReportSw1Other;
}

// The card's T=1 block did not arrive intact: the reader says so with either word, and the
// host asks for the block again.
inline constexpr std::uint16_t kReportNoBlock = 0x7007;
inline constexpr std::uint16_t kReportNoBlockOther = 0x7012;

inline bool Is_No_Block_Report(std::uint16_t sw) {
    return sw == kReportNoBlock || sw == kReportNoBlockOther;
}

}  // namespace qv
