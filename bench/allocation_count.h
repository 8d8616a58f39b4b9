#pragma once
// Counting the heap allocations of a benchmark: a benchmark linked with
// allocation_count.cpp replaces operator new with one that counts.

#include <cstddef>

/// The allocations by operator new since the program started.
std::size_t allocations_so_far();
