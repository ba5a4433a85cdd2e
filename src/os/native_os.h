// The Os of the platform the library is built for: PosixOs on Linux, Win32Os on Windows. Each
// platform's folder gives the one definition, so a build compiles exactly one of them.
#pragma once

#include "os/os.h"

namespace qv {

// The process-wide Os the exports bind to. Never destroyed: the library closes nothing when it
// is unloaded, and nothing it does while the process ends may meet an Os that is gone.
Os& NativeOs();

}  // namespace qv
