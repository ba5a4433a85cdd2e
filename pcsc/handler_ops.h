// The handler's requests that are about the reader rather than a card operation.
#pragma once

#include <cstdint>

#include "ifd_api.h"

#include "pcsc_reader.h"

namespace qv::pcsc {

// Tags and attributes: the ATR, the slot and thread tags, vendor name, serial number and
// version. A reader is needed only for the ATR and the serial number (null: not open).
RESPONSECODE Get_Capability(Reader* r, std::uint32_t lun, DWORD tag, PDWORD length, PUCHAR value);
// Accepts the protocol the card's ATR names and refuses another.
RESPONSECODE Set_Protocol(Reader& r, std::uint32_t lun, DWORD protocol);
// The feature request is answered with none; anything else is not supported.
RESPONSECODE Control(std::uint32_t lun, DWORD code, PDWORD bytesReturned);

}  // namespace qv::pcsc
