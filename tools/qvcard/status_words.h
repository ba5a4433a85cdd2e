// What a status word means, as ISO 7816-4 gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvcard {

std::string Status_Word_Text(std::uint8_t sw1, std::uint8_t sw2);

// The reader's report for a slot without a card.
inline constexpr std::uint16_t kReportNoCard = 0x7002;

// The reader's own reports are two bytes shaped like a status word, with a first byte that
// ISO 7816-4 gives no card: 0x70 or 0xFF.
bool Is_Reader_Report(const std::uint8_t* response, std::size_t length);
// "the reader reports 70 02: no card in the slot".
std::string Reader_Report_Text(std::uint8_t sw1, std::uint8_t sw2);

}  // namespace qvcard
