// The Os a run opens its readers on: the native Os, its wire recorded into the file --record
// names (else QVREADER_RECORD), for qvreader-sim --replay to play back.
#pragma once

#include <string>

#include "options.h"
#include "os/os.h"

namespace qvcard {

// nullptr with what is wrong in *error when the recording's file cannot be made. The
// recording is written out as the run goes and at its end.
qv::Os* Run_Os(const Options& o, std::string* error);

}  // namespace qvcard
