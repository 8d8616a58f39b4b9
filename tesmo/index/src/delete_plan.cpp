#include "tesmo/index/delete_plan.h"

#include <future>
#include <utility>

#include "tesmo/index/cores.h"
#include "tesmo/index/queries.h"

namespace tesmo::index {

namespace {

// A failure that a site's schema may cause for a facet or a sort (400),
// rather than a failure of Solr itself.
bool refused_by_schema(const solr::SolrError& e) {
  const auto* answer = e.get_if<solr::SolrError::ResponseNotOk>();
  return answer != nullptr && answer->status == 400;
}

solr::QueryMap file_query(std::string value) {
  solr::QueryMap query;
  query.emplace(solr::escape_query("file"), std::move(value));
  return query;
}

}  // namespace

tl::expected<DeletePlan, solr::SolrError> plan_delete(const solr::Solr& solr, std::string_view core,
                                                      DeleteTarget target) {
  DeletePlan plan;
  plan.core = std::string(core);
  plan.query = file_query(target.by_text ? text_prefix(target.path) : at_or_below(target.path));
  plan.q = solr::build_query_str(plan.query);
  plan.target = std::move(target);

  // The count, with the datasets and the first paths when the schema can
  // facet and sort.
  bool described = false;
  auto found = solr.select(core, {.q = plan.q,
                                  .rows = kShownPaths,
                                  .sort_by_file = true,
                                  .facet_field = "dataset",
                                  .facet_limit = kShownDatasets + 1});
  if (found) {
    plan.count = found->num_found;
    plan.datasets = *found;
    plan.paths = std::move(*found);
    described = true;
  } else if (refused_by_schema(found.error())) {
    auto counted = solr.search(core, 0, plan.query);
    if (!counted) return tl::unexpected(std::move(counted.error()));
    plan.count = counted->response.num_found;
  } else {
    return tl::unexpected(std::move(found.error()));
  }
  // Also when nothing matches: the text may match siblings, which the
  // command then points to.
  if (!plan.target.by_text) {
    auto by_text = solr.select(core, {.q = solr::build_query_str(file_query(text_prefix(plan.target.path)))});
    if (by_text) plan.by_text_count = by_text->num_found;
  }
  if (plan.count == 0) return plan;
  auto latest = solr.select(kLatestCore, {.q = plan.q});
  if (latest) {
    plan.in_latest = latest->num_found;
  } else {
    plan.in_latest = tl::unexpected(std::move(latest.error()));
  }
  // Each on its own where the schema refused the one request, so that what
  // can be shown is shown.
  if (!described) {
    plan.datasets = solr.select(core, {.q = plan.q, .facet_field = "dataset", .facet_limit = kShownDatasets + 1});
    plan.paths = solr.select(core, {.q = plan.q, .rows = kShownPaths, .sort_by_file = true});
  }
  return plan;
}

tl::expected<void, solr::SolrError> carry_out(const solr::Solr& solr, const DeletePlan& plan) {
  auto in_core = solr.delete_async(plan.core, plan.query);
  auto in_latest = solr.delete_async(std::string(kLatestCore), plan.query);
  auto core_result = in_core.get();
  auto latest_result = in_latest.get();
  if (!core_result) return tl::unexpected(std::move(core_result.error()));
  if (!latest_result) return tl::unexpected(std::move(latest_result.error()));
  return {};
}

}  // namespace tesmo::index
