#pragma once
// Runs work bound to a single processor, for the tests of what a run does
// when it may use only one (it then walks one dataset at a time, in order).
#include <functional>

namespace testing_support {

/// Runs `work` on a thread of its own bound to the first processor of the
/// calling thread's affinity mask, so that the work, and every process it
/// starts, runs on that processor alone, and the calling thread keeps its
/// mask. Returns false, without running `work`, when the thread cannot be
/// bound.
bool on_one_cpu(const std::function<void()>& work);

}  // namespace testing_support
