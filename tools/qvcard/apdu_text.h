// A command APDU typed by a person: hex digits, two a byte, with spaces, tabs, colons or dashes
// allowed between bytes. Checked as the library will take it, so that a refused APDU is
// refused here, with the reason, before anything is sent.
#pragma once

#include <optional>
#include <string>

#include "hex.h"

namespace qvcard {

using qv::sim::Bytes;

// The APDU, or nullopt with *error saying exactly what is wrong: a character that is no hex
// digit (and its position, from 1), an odd digit, fewer than 4 or more than 261 bytes, or a
// length byte P3 that does not match the bytes that follow it.
std::optional<Bytes> Parse_Apdu(const std::string& text, std::string* error);

}  // namespace qvcard
