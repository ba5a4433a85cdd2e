/*
 * Reads CLOCK_MONOTONIC in whole milliseconds and sleeps with nanosleep, so setting the wall clock
 * disturbs neither.
 */
#include "os/posix/clock.h"

#include <errno.h>
#include <time.h>

namespace qv::posix {

std::uint64_t MonotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

void SleepMs(std::uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep leaves the unslept rest in left, so the next pass sleeps only that.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace qv::posix
