// What a status word means, as ISO 7816-4 gives it.
#pragma once

#include <cstdint>
#include <string>

namespace qvcard {

std::string Status_Word_Text(std::uint8_t sw1, std::uint8_t sw2);

}  // namespace qvcard
