#include "os/native_os.h"

#include "os/posix/posix_os.h"

namespace qv {

Os& NativeOs() {
    static PosixOs* const os = new PosixOs;
    return *os;
}

}  // namespace qv
