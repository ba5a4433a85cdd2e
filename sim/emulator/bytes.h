// Byte strings as the emulator passes them around, and their hexadecimal spelling.
#pragma once

#include "hex.h"

namespace qv::emu {

using Bytes = qv::sim::Bytes;
using qv::sim::ParseHex;
using qv::sim::ToHex;

}  // namespace qv::emu
