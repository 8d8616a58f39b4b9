#pragma once
// What `delete` removes from the files core and from latest: counted and
// described before anything is removed, then removed from both at once.

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "solr/solr.h"

namespace tesmo::index {

/// How many datasets and paths a plan describes.
inline constexpr uint64_t kShownDatasets = 10;
inline constexpr uint64_t kShownPaths = 5;

/// The documents a deletion takes: those whose "file" is `path` or lies
/// below it as a directory, or with `by_text` every one whose "file" begins
/// with the text of `path`, whole names or not.
struct DeleteTarget {
  std::string path;  // absolute
  bool by_text = false;
};

/// What a deletion would remove, as the files core and latest answered.
struct DeletePlan {
  DeleteTarget target;
  std::string core;      // the files core
  solr::QueryMap query;  // one entry: "file" and its value
  std::string q;         // the query's text
  /// The matching documents in the files core; none: plan_delete() asked
  /// nothing more.
  uint64_t count = 0;
  /// The matches in latest, or why they could not be counted.
  tl::expected<uint64_t, solr::SolrError> in_latest = 0;
  /// The matches by dataset (facet counts, the most frequent first, up to
  /// kShownDatasets + 1), or why they could not be counted.
  tl::expected<solr::Selection, solr::SolrError> datasets = solr::Selection{};
  /// The first kShownPaths matches in the order Solr sorts "file", or why
  /// they could not be listed.
  tl::expected<solr::Selection, solr::SolrError> paths = solr::Selection{};
  /// Without `by_text`: the documents whose paths begin with the text of the
  /// path (its matches and the siblings whose names begin with its last
  /// name); absent when they could not be counted.
  std::optional<uint64_t> by_text_count;
};

/// Counts the matches of `target` in `core`, with the datasets and the first
/// paths from the same request where the schema can facet and sort (a
/// schema that refuses them still gets the count, and each is then asked
/// for on its own); also counts the matches by text, and when there are
/// any matches, those in latest. The error: the files core could not be
/// counted.
tl::expected<DeletePlan, solr::SolrError> plan_delete(const solr::Solr& solr, std::string_view core,
                                                      DeleteTarget target);

/// Deletes the plan's matches from the files core and from latest. Both
/// deletions are in flight together and both are awaited before either
/// result is looked at; a failure of one does not stop the other. The
/// error: the files core's failure, else latest's.
tl::expected<void, solr::SolrError> carry_out(const solr::Solr& solr, const DeletePlan& plan);

}  // namespace tesmo::index
