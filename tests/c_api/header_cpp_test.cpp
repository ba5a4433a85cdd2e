// The public header used from C++: it compiles, declares the calls with C linkage, and links.
#include "qvreader/qvreader.h"

#include <cstdio>
#include <cstring>

int main() {
    static_assert(QV_OK == 0 && QV_NOT_SUPPORTED == 225, "result codes");
    int32_t (*const initCom)(int32_t, int32_t) = &InitCom;
    (void)initCom;
    if (std::strcmp(QV_Result_Text(QV_NO_READER), "no reader open") != 0) return 1;
    if (Set_Baud(9600) != QV_IGNORED) return 1;
    std::puts("header usable from C++");
    return 0;
}
