#include "log.h"

#include <cstdarg>
#include <cstdio>

#include "ifd_api.h"
#include "qvreader/qvreader.h"

// pcscd gives its drivers this function; weak, so that the driver also loads where none is.
extern "C" void log_msg(const int priority, const char* fmt, ...) __attribute__((weak));

namespace qv::pcsc {

namespace {

void Emit(std::uint32_t lun, const char* text) {
    const unsigned reader = lun >> 16, slot = (lun & 0xFFFFu) + 1;
    if (log_msg) {
        log_msg(PCSC_LOG_ERROR, "qvreader reader %u slot %u: %s", reader, slot, text);
    } else {
        std::fprintf(stderr, "qvreader reader %u slot %u: %s\n", reader, slot, text);
    }
}

}  // namespace

void Log_Text(std::uint32_t lun, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Emit(lun, text);
}

void Log_Result(std::uint32_t lun, const char* what, std::int32_t result) {
    Log_Text(lun, "%s failed: result %d (%s)", what, result, QV_Result_Text(result));
}

}  // namespace qv::pcsc
