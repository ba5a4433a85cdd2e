/*
 * Creates one PosixOs on first use and returns it from both functions.
 */
#include "os/native_os.h"

#include "os/posix/posix_os.h"

namespace qv {

PosixOs& NativePosixOs() {
    static PosixOs* const os = new PosixOs;
    return *os;
}

Os& NativeOs() {
    return NativePosixOs();
}

}  // namespace qv
