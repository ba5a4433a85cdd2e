// Heap allocations counted by a replaced global allocator, for a benchmark to report how many
// a piece of work made. One definition per program: include heap_count.cpp in it.
#pragma once

#include <cstdint>

namespace qvbench {

std::uint64_t Heap_Allocations();

}  // namespace qvbench
