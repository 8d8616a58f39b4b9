#pragma once
// A dataset's documents in the cores of a run.

#include <string_view>

#include "solr/solr.h"
#include "tesmo/index/cores.h"
#include "tesmo/layout/dataset.h"

namespace tesmo::index {

/// What the removals at the end of a dataset work on: the client, the
/// dataset, the cores of the run and the directory its walk started from.
/// Borrows all of them.
struct DatasetScope {
  const solr::Solr& solr;
  const layout::Dataset& dataset;
  const Cores& cores;
  std::string_view walked;
};

}  // namespace tesmo::index
