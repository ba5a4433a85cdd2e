// The Win32 Os's millisecond clock, watched for 200 ms beside the performance counter: at every
// reading it stands within 2 ms of the time the counter has seen pass. The frame-complete
// receive times a 40 ms gap in 5 ms reads with it; the tick count, which moves in steps of 10
// to 16 ms, lags by up to a step.
// usage: qv_clock_client
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "os/win32/win32_os.h"

namespace {

double Counter_Ms() {
    LARGE_INTEGER f, t;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1000.0 / static_cast<double>(f.QuadPart);
}

// One reading of the clock with the counter's time beside it; false when the thread lost the
// processor in between, so that the two cannot be compared.
bool Reading(qv::Win32Os& os, std::uint32_t* clock, double* counter) {
    const double before = Counter_Ms();
    *clock = os.ClockMs();
    *counter = Counter_Ms();
    return *counter - before < 0.2;
}

}  // namespace

int main() {
    qv::Win32Os os;
    std::uint32_t first = 0;
    double start = 0;
    while (!Reading(os, &first, &start)) {
    }
    double worst = 0;
    int readings = 0;
    for (double counter = start; counter - start < 200.0;) {
        std::uint32_t clock = 0;
        if (!Reading(os, &clock, &counter)) continue;
        const double off = static_cast<double>(clock - first) - (counter - start);
        if (std::fabs(off) > std::fabs(worst)) worst = off;
        ++readings;
    }
    std::printf("the clock stood at most %.1f ms from the counter in %d readings over 200 ms\n",
                worst, readings);
    if (std::fabs(worst) > 2.0) {
        std::printf("FAIL: the Os clock moves in steps coarser than a millisecond\n");
        return 1;
    }
    std::printf("ok: the Os clock moves by the millisecond\n");
    return 0;
}
