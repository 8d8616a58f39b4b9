#pragma once
// Which configured datasets share files.

#include <string>
#include <vector>

#include "tesmo/layout/dataset.h"

namespace tesmo::layout {

/// Two datasets whose trees share files: their roots are equal, or the root
/// of `inner` lies inside the root of `outer` (by whole path components). A
/// file in both is sent by both workers, so which dataset its document names
/// depends on which worker sends it last.
struct DatasetOverlap {
  std::string outer;  // for equal roots, the one configured first
  std::string outer_root;
  /// The other datasets whose roots equal or lie inside `outer_root`, in
  /// configuration order, with their roots.
  std::vector<std::string> inner;
  std::vector<std::string> inner_roots;
  /// For one other dataset: "datasets {outer} and {inner} overlap:
  /// {inner_root} lies inside {outer_root}", or "datasets {outer} and
  /// {inner} share the root {root}". For more: "{n} datasets share the root
  /// {outer_root} of {outer} or lie inside it: {a}, {b}, {c} and {k} more".
  std::string message() const;
};

/// One overlap for every outermost root that other datasets share or lie
/// inside, ordered by the configuration position of its dataset; nested
/// roots inside it are counted there, not again on their own. Takes
/// O(n log n) time in the number of datasets.
std::vector<DatasetOverlap> overlapping_datasets(const Config& config);

}  // namespace tesmo::layout
