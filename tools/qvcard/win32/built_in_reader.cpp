// Windows has no pseudo-terminal for the built-in emulator to stand behind.
#include "platform.h"

namespace qvcard {

int Start_Built_In_Reader(const Options&, std::string*) {
    return Usage_Error(
        "the built-in emulator (--sim, demo) needs a pseudo-terminal, which Windows lacks; run "
        "qvcard on a reader, or qvreader-sim on Linux behind a COM port");
}

void Stop_Built_In_Reader() {}

}  // namespace qvcard
