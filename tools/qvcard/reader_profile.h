// How qvcard meets its reader: whole-frame receives unless told otherwise. (Before closing,
// the session puts the reader back where a fresh one starts: qv::Return_To_Opening_Rate.)
#pragma once

#include <string>

#include "state/library.h"

namespace qvcard {

// --receive=frame|interval first (empty: not given), then QVREADER_RECEIVE, else the
// frame-complete receive.
qv::ReceiveMode Receive_Mode_For(const std::string& option);

}  // namespace qvcard
