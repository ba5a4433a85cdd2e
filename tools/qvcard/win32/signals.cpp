// Windows: the run makes nothing that a Ctrl-C would leave behind (there is no built-in
// emulator), so the console's own handling stands, but for `watch`, which a Ctrl-C ends as a
// run ends, closing the reader.
#include <windows.h>

#include <atomic>

#include "platform.h"

namespace qvcard {

namespace {

std::atomic<bool> gStopRequested{false};

BOOL WINAPI On_Console_Event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The second Ctrl-C ends the run at once, as the console does.
    if (gStopRequested) return FALSE;
    gStopRequested = true;
    return TRUE;
}

}  // namespace

void Start_Signal_Watch() {}
void Remove_On_Signal(const std::string&) {}

void Stop_Gently_On_Signal() {
    SetConsoleCtrlHandler(On_Console_Event, TRUE);
}

bool Stop_Requested() {
    return gStopRequested;
}

}  // namespace qvcard
