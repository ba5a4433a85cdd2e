// `qvcard watch`: cards put in and taken out as they happen, as pcsc_scan shows them.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "commands.h"
#include "hex.h"
#include "platform.h"

namespace qvcard {

namespace {

std::string Time_Of_Day() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so the two cannot disagree at a turn of the
    // second.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order.
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d  ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    return text;
}

std::string Event_Text(const CardEvent& e) {
    std::string s = e.where + ": ";
    if (e.readerOnly) return s + e.note;
    // The first event tells the state found at the start; later ones tell a change.
    if (e.first) {
        s += e.present ? "card present" : "no card";
    } else {
        s += e.present ? "card inserted" : "card removed";
    }
    if (e.present && !e.atr.empty()) s += ", ATR " + qv::sim::ToHex(e.atr);
    if (!e.note.empty()) s += " (" + e.note + ")";
    return s;
}

}  // namespace

// Returns 1 when the reader fails, and 0 after a requested stop or, with once, after the first
// change.
int Command_Watch(Session& s, bool once, bool stamps) {
    Stop_Gently_On_Signal();
    for (;;) {
        CardEvent e;
        std::string failure;
        if (!s.Reader().Next_Event(&e, &failure)) {
            if (failure.empty()) return 0;  // Ctrl-C
            s.Fail(failure);
            return 1;
        }
        std::printf("%s%s\n", stamps ? Time_Of_Day().c_str() : "", Event_Text(e).c_str());
        // Lets a pipe or file get each event as it happens, not when a buffer fills.
        std::fflush(stdout);
        // Neither the opening state nor a reader-only event counts as the change that once waits
        // for.
        if (once && !e.first && !e.readerOnly) return 0;
    }
}

}  // namespace qvcard
