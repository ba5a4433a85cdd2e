/*
 * Builds a message in a local buffer behind a prefix naming its source, then hands the finished
 * line to pcscd's log or, where there is none, to stderr.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

#include "ifd_api.h"
#include "lun.h"
#include "qvreader/qvreader.h"

// pcscd gives its drivers this function; weak, so that the driver also loads where none is.
extern "C" void log_msg(const int priority, const char* fmt, ...) __attribute__((weak));

namespace qv::pcsc {

namespace {

void Emit(const char* text) {
    // A weak function that nothing defines has a null address.
    if (log_msg) {
        // Passed as an argument, so that a % in the finished text is not read as a format again.
        log_msg(PCSC_LOG_ERROR, "%s", text);
    } else {
        std::fprintf(stderr, "%s\n", text);
    }
}

// "qvreader " and what follows, formatted.
void Emit_Formatted(const char* who, const char* format, va_list args) {
    char text[512];
    const int n = std::snprintf(text, sizeof text, "qvreader %s", who);
    // Keeps the remaining size from wrapping around; text past 511 characters is cut off.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text)
        std::vsnprintf(text + n, sizeof text - static_cast<std::size_t>(n), format, args);
    Emit(text);
}

}  // namespace

void Log_Text(std::uint32_t lun, const char* format, ...) {
    char who[48];
    // Lun 0x00010001 gives "reader 1 slot 2: ".
    std::snprintf(who, sizeof who, "reader %u slot %u: ", Reader_Id(lun), Lun_Slot_Index(lun) + 1);
    va_list args;
    va_start(args, format);
    Emit_Formatted(who, format, args);
    va_end(args);
}

void Log_Driver_Text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit_Formatted("driver: ", format, args);
    va_end(args);
}

void Log_Result(std::uint32_t lun, const char* what, std::int32_t result) {
    Log_Text(lun, "%s failed: result %d (%s)", what, result, QV_Result_Text(result));
}

}  // namespace qv::pcsc
