#pragma once
// What the cores hold of a dataset, counted in Solr for its record.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

#include "solr/solr.h"
#include "tesmo/index/cores.h"
#include "tesmo/record/core_counter.h"

namespace tesmo::index {

/// Counts a dataset's documents at or below a directory in the files core
/// and in latest, one request each. Borrows the client and the cores.
class SolrCounter final : public record::CoreCounter {
 public:
  SolrCounter(const solr::Solr& solr, std::string dataset_name, const Cores& cores)
      : solr_(solr), dataset_name_(std::move(dataset_name)), cores_(cores) {}
  /// The error is the Solr error's message.
  tl::expected<record::CoreCounts, std::string> count(std::string_view prefix) const override;

 private:
  const solr::Solr& solr_;
  const std::string dataset_name_;
  const Cores& cores_;
};

}  // namespace tesmo::index
