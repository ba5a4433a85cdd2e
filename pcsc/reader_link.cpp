#include "reader_link.h"

#include <string>

#include "card_ops.h"
#include "log.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"

namespace qv::pcsc {

namespace {

// Opens the port; a reader that answers has its slots learnt. Each change of the outcome is
// logged once, with the device the port resolved to and the reason.
bool Try_Open(Reader& r, std::uint32_t lun) {
    const ResultCode res = Open_Reader_Port(r);
    if (res == QV_OK) {
        if (r.Lost) Log_Text(lun, "the reader answers on %s", r.Where().c_str());
        r.Lost = false;
        r.LastOpen = QV_OK;
        Learn_Slots(r, lun);
    }
    // Silent while its slots were learnt, the reader is lost again: that failure is logged.
    r.OpenTried = r.Lost || res != QV_OK;
    if (!r.OpenTried) return true;
    r.Lost = true;
    r.OpenTriedAtMs = r.Os.ClockMs();
    if (res != QV_OK && res != r.LastOpen) {
        const std::string why = r.Open_Error();
        Log_Text(lun, "no reader on %s: result %d (%s)%s%s; trying again every %u s",
                 r.Where().c_str(), res, QV_Result_Text(res), why.empty() ? "" : ": ",
                 why.c_str(), kReopenIntervalMs / 1000);
        r.LastOpen = res;
    }
    return false;
}

}  // namespace

void Start_Reader(Reader& r, std::uint32_t lun) {
    Try_Open(r, lun);
}

bool Reader_Ready(Reader& r, std::uint32_t lun) {
    if (r.Stopped) return false;
    if (!r.Lost) return true;
    if (r.OpenTried && r.Os.ClockMs() - r.OpenTriedAtMs < kReopenIntervalMs) return false;
    // A failed open may have left the port open (the host at one rate, the reader at another).
    Close_Reader_Port(r);
    return Try_Open(r, lun);
}

void Stop_Reader(Reader& r) {
    // A lost reader would only make each command wait out its time-outs.
    if (!r.Lost && !r.Stopped) Return_To_Opening_Rate(*r.Lib);
    Close_Reader_Port(r);
    r.Stopped = true;
}

}  // namespace qv::pcsc
