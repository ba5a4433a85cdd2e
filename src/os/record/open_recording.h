// Recording a process's wire into a file: what each platform gives (the file, its clock, the
// device a port name leads to) around the recording Os.
#pragma once

#include <memory>
#include <string>

#include "os/record/recording_os.h"

namespace qv {

// The environment variable that names the file a program's wire is recorded into.
inline constexpr const char* kRecordSetting = "QVREADER_RECORD";

// An Os that records inner's wire into a file made afresh at path; nullptr with the reason in
// *why when the file cannot be made.
std::unique_ptr<RecordingOs> Open_Recording(Os& inner, const char* path,
                                            const RecordingFacts& facts, std::string* why);

// An Os that records inner's wire into the file QVREADER_RECORD names (with the suffix
// appended when given); nullptr when it is not set, or when the file cannot be made, which is
// then said on standard error.
std::unique_ptr<RecordingOs> Record_If_Asked(Os& inner, const RecordingFacts& facts,
                                             const char* suffix = nullptr);

// The Os a process's exports run on: the native Os, recorded into the file QVREADER_RECORD
// names when that is set. Made once, never destroyed; what it keeps is written out at exit.
Os& Process_Os(const RecordingFacts& facts);

}  // namespace qv
