#pragma once
// What the tests of the CMIP6 attribute cache set up that the program never
// does.

#include <functional>
#include <string>

namespace tesmo::layout {

/// Empties the process-wide attribute cache, so that a test starts from a
/// known state.
void clear_cmip6_attr_cache_for_testing();

/// `hook` runs before every file that a miss opens, with its path, outside
/// the cache's lock; empty to remove it.
void set_cmip6_before_open_for_testing(std::function<void(const std::string& path)> hook);

}  // namespace tesmo::layout
