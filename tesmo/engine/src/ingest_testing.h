#pragma once
// What the tests of the ingest engine set up that the program never does.

#include <functional>
#include <string_view>

namespace tesmo::engine {

/// `fault` runs at the start of every conversion of a file into its record
/// and document, on whichever thread converts it (a conversion thread ahead
/// of the worker, or the worker); a test throws from it. Set it before a run
/// starts and clear it (empty) after the run.
void set_conversion_fault_for_testing(std::function<void(std::string_view path)> fault);

}  // namespace tesmo::engine
