// The monotonic clock that every wait of this Os is measured with.
#pragma once

#include <cstdint>

namespace qv::posix {

std::uint64_t MonotonicMs();
// Sleeps the whole time, also when a signal breaks the sleep.
void SleepMs(std::uint32_t milliseconds);

}  // namespace qv::posix
