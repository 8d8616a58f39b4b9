/*
 * Counts a dataset's documents at or below a path in both cores, requesting zero rows because
 * num_found alone carries the total.
 */
#include "tesmo/index/solr_counter.h"

#include "tesmo/index/queries.h"

namespace tesmo::index {

tl::expected<record::CoreCounts, std::string> SolrCounter::count(std::string_view prefix) const {
  const std::string q = dataset_query(dataset_name_, prefix);
  record::CoreCounts counts;
  for (const std::string* core : {&cores_.files, &cores_.latest}) {
    auto page = solr_.read_page(*core, q, {"file"}, solr::kFirstCursor, 0);
    if (!page) return tl::unexpected(page.error().message());
    (core == &cores_.files ? counts.files : counts.latest) = page->num_found;
  }
  return counts;
}

}  // namespace tesmo::index
