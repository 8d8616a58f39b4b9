#pragma once
// What the end of a dataset changed in the cores: the documents it removed
// from them and put back into latest.

#include <cstdint>
#include <optional>

namespace tesmo::index {

/// What a dry run of pruning would have removed from the cores and put back
/// into latest. Declared outside MirrorCounts: clang does not see a nested
/// struct's member initializers before the enclosing struct is complete, so
/// std::optional of it could not be emplaced there.
struct MirrorDryRunCounts {
  uint64_t pruned_files = 0;
  uint64_t pruned_latest = 0;
  uint64_t restored = 0;
};

/// The documents that the end of a dataset (mirror_archive()) removed from
/// the cores and put back into latest. Each request counts once Solr has
/// accepted it, so that after a failure the counts say what went before it.
struct MirrorCounts {
  uint64_t pruned_files = 0;   // pruned from the files core
  uint64_t pruned_latest = 0;  // pruned from the latest core
  uint64_t superseded = 0;     // older versions removed from the latest core
  /// Older versions sent to the latest core in place of newest versions
  /// that pruning removed there.
  uint64_t restored = 0;

  /// What a dry run of pruning would have removed and put back; none of it
  /// was. Set for every dataset of a dry run, also when nothing would go.
  using DryRun = MirrorDryRunCounts;
  std::optional<DryRun> dry_run;

  /// Adds the counts of `other`; the sum is a dry run when either is.
  MirrorCounts& operator+=(const MirrorCounts& other) {
    pruned_files += other.pruned_files;
    pruned_latest += other.pruned_latest;
    superseded += other.superseded;
    restored += other.restored;
    if (other.dry_run) {
      DryRun& sum = dry_run ? *dry_run : dry_run.emplace();
      sum.pruned_files += other.dry_run->pruned_files;
      sum.pruned_latest += other.dry_run->pruned_latest;
      sum.restored += other.dry_run->restored;
    }
    return *this;
  }
};

}  // namespace tesmo::index
