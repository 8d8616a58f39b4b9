#pragma once
// How many CPUs this process may use, for the sizes of its thread pools.

namespace tesmo {

/// The number of CPUs the calling thread may run on: its affinity mask, as
/// `taskset`, a batch scheduler or a container's cpuset restrict it, rather
/// than every processor of the machine. Threads inherit the mask of the
/// thread that starts them. At least 1; the machine's processor count when
/// the mask cannot be read.
unsigned usable_cpu_count() noexcept;

}  // namespace tesmo
