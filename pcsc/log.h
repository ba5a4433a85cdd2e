// Failures go to the daemon's log, the way pcsc-lite drivers log: each names the reader and
// slot, and a library result its code and meaning.
#pragma once

#include <cstdint>

namespace qv::pcsc {

void Log_Text(std::uint32_t lun, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For what names no reader of the driver's (a Lun that is none).
void Log_Driver_Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "<what> failed: result <code> (<meaning>)"
void Log_Result(std::uint32_t lun, const char* what, std::int32_t result);

}  // namespace qv::pcsc
