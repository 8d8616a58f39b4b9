#pragma once
// What the cores hold of a dataset, as the record counts it.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "tesmo/record/state_record.h"

namespace tesmo::record {

/// Counts a dataset's documents in the files core and in latest. The index
/// counts them in Solr; a test counts them in memory.
class CoreCounter {
 public:
  virtual ~CoreCounter() = default;
  /// The dataset's documents at or below the directory `prefix` in each
  /// core; the error says why they could not be counted.
  virtual tl::expected<CoreCounts, std::string> count(std::string_view prefix) const = 0;
};

}  // namespace tesmo::record
