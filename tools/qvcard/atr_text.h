// An ATR taken apart, the way ATR analysers show it.
#pragma once

#include <string>

#include "hex.h"
#include "state/library.h"

namespace qvcard {

using qv::sim::Bytes;

// The ATR's bytes one a line, each with what it means.
std::string Describe_Atr_Bytes(const Bytes& atr);
// What the library derived from it (protocol, Fi/Di and the elementary time unit, WI or BWI,
// IFSC, the response time-out). protocol is the T the library recorded for the slot.
std::string Describe_Library_Reading(const Bytes& atr, unsigned protocol,
                                     const qv::ReaderState& rs);
// Both.
std::string Describe_Atr(const Bytes& atr, unsigned protocol, const qv::ReaderState& rs);
// The family of a memory card by the code the library gives it.
const char* Memory_Card_Family(std::uint8_t code);

}  // namespace qvcard
