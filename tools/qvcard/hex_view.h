// Bytes for people: one line of hex, or for a person at a terminal a long run as 16 bytes a
// line with offsets and the printable characters beside them, as xxd and opensc-tool show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hex.h"

namespace qvcard {

using qv::sim::Bytes;

// The bytes as text, each one that is no printable ASCII character shown as '.'.
std::string Printable(const std::uint8_t* bytes, std::size_t n);

// Lines that each begin with prefix; as a dump when `dump` and the bytes do not fit one
// dump line, otherwise one line of hex (for scripts to read).
std::string Hex_View(const std::string& prefix, const Bytes& bytes, bool dump);

}  // namespace qvcard
