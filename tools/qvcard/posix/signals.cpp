// The signals that end a run, waited for on a thread of their own, so that the clean-up may do
// anything (remove a folder) and never meets a lock the stopped thread held.
#include "platform.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "line_editor.h"

namespace qvcard {

namespace {

std::mutex gMutex;
std::string gFolder;
std::atomic<bool> gGentle{false};
std::atomic<bool> gStopRequested{false};

sigset_t Watched() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, s);
    return set;
}

}  // namespace

void Start_Signal_Watch() {
    const sigset_t set = Watched();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set] {
        int sig = 0;
        for (;;) {
            if (sigwait(&set, &sig) != 0) continue;
            if (!gGentle || gStopRequested) break;
            gStopRequested = true;
        }
        termios saved{};
        int fd = -1;
        if (LineEditor::Saved_Terminal(&saved, &fd)) ::tcsetattr(fd, TCSADRAIN, &saved);
        {
            std::lock_guard<std::mutex> lock(gMutex);
            if (!gFolder.empty()) {
                // The other threads still run: the opening may be writing the speed settings
                // into the folder this very moment, and make it again. It goes until it has
                // stayed away for a few milliseconds (at most a fifth of a second).
                std::error_code ec;
                for (int i = 0, away = 0; i < 100 && away < 3; ++i) {
                    std::filesystem::remove_all(gFolder, ec);
                    ::usleep(2000);
                    away = std::filesystem::exists(gFolder, ec) ? 0 : away + 1;
                }
            }
        }
        // No stdio here: the thread that was stopped may hold its lock.
        ::_exit(128 + sig);
    }).detach();
}

void Stop_Gently_On_Signal() {
    gGentle = true;
}

bool Stop_Requested() {
    return gStopRequested;
}

void Remove_On_Signal(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gMutex);
    gFolder = folder;
}

}  // namespace qvcard
