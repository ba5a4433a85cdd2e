// The receive mode the SimOs suites run in: CTest runs each suite once with the interval
// receive (a Library's own default, the wire as it has always been) and once more with
// QVREADER_RECEIVE=frame, so that every test of a reply runs
// in both modes. Tables whose rows differ by mode name the mode themselves.
#pragma once

#include <ostream>
#include <string>

#include "state/receive_mode.h"

namespace qv {

inline const char* ReceiveModeName(ReceiveMode m) {
    return m == ReceiveMode::FrameComplete ? "FrameComplete" : "Interval";
}
inline void PrintTo(ReceiveMode m, std::ostream* os) {
    *os << ReceiveModeName(m);
}

namespace test {

inline ReceiveMode SuiteReceiveMode() {
    return Receive_Mode_From_Environment(ReceiveMode::Interval);
}

inline constexpr ReceiveMode kBothModes[] = {ReceiveMode::Interval, ReceiveMode::FrameComplete};

}  // namespace test
}  // namespace qv
