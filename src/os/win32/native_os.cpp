/*
 * Hands out one Win32Os, made on first use and never destroyed.
 */
#include "os/native_os.h"

#include "os/win32/win32_os.h"

namespace qv {

Os& NativeOs() {
    static Win32Os* const os = new Win32Os;
    return *os;
}

}  // namespace qv
