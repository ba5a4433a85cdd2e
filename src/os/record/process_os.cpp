/*
 * Decides from the environment, once for Process_Os, whether the native Os is used as it is or
 * wrapped in a recording, whose buffered text is then flushed at exit.
 */
#include <cstdlib>

#include "os/native_os.h"
#include "os/record/open_recording.h"

namespace qv {

namespace {

RecordingOs* g_processRecording = nullptr;

void Flush_At_Exit() {
    if (g_processRecording) g_processRecording->Flush();
}

}  // namespace

std::unique_ptr<RecordingOs> Record_If_Asked(Os& inner, const RecordingFacts& facts,
                                             const char* suffix) {
    const char* setting = std::getenv(kRecordSetting);
    if (setting == nullptr || *setting == '\0') return nullptr;
    std::string path = setting;
    if (suffix) path += suffix;
    std::string why;
    std::unique_ptr<RecordingOs> os = Open_Recording(inner, path.c_str(), facts, &why);
    if (!os) Report_Unrecorded(path.c_str(), why.c_str());
    return os;
}

Os& Process_Os(const RecordingFacts& facts) {
    // The first call's facts are the ones used; later calls get the same Os.
    static Os* const os = [&facts]() -> Os* {
        // release() gives up ownership, so no destructor runs and the exit handler has to write
        // out what is left.
        g_processRecording = Record_If_Asked(NativeOs(), facts).release();
        if (g_processRecording == nullptr) return &NativeOs();
        std::atexit(Flush_At_Exit);
        return g_processRecording;
    }();
    return *os;
}

}  // namespace qv
