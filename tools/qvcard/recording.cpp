/*
 * Chooses the Os a run works on: the native one, or a recorder wrapped round it when the option or
 * the environment names a file.
 */
#include "recording.h"

#include <cstdlib>
#include <memory>

#include "os/native_os.h"
#include "os/record/open_recording.h"
#include "ports/ports.h"

namespace qvcard {

qv::Os* Run_Os(const Options& o, std::string* error) {
    // Static because the caller gets a bare pointer: the recorder has to outlive this call.
    static std::unique_ptr<qv::RecordingOs> recording;
    const char* setting = std::getenv(qv::kRecordSetting);
    const std::string path = !o.record.empty() ? o.record : setting ? setting : "";
    if (path.empty()) return &qv::NativeOs();
    std::string why;
    recording = qv::Open_Recording(qv::NativeOs(), path.c_str(), qv::Recording_Facts(), &why);
    if (!recording) {
        *error = (o.record.empty() ? std::string(qv::kRecordSetting) + "=" : "--record ") + path +
                 ": cannot record the wire into it: " + why;
        return nullptr;
    }
    return recording.get();
}

}  // namespace qvcard
