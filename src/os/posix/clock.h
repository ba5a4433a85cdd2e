// The monotonic clock that every wait of this Os is measured with.
#pragma once

#include <cstdint>

namespace qv::posix {

std::uint64_t MonotonicMs();

}  // namespace qv::posix
