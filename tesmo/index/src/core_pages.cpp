/*
 * Defines the column layout of identity rows, turns such a row into an identity key, and probes
 * whether a core can search by identity. Rows hold the file in column 0, the identity fields in 1
 * to 10 and the version in 11. Reordering identity_fields() would break the code that reads rows
 * by position.
 */
#include "core_pages.h"

#include <fmt/format.h>

#include "base/log.h"
#include "log_target.h"

namespace tesmo::index {

const std::vector<std::string>& identity_fields() {
  static const std::vector<std::string> fields = [] {
    std::vector<std::string> names = {"file"};
    names.insert(names.end(), layout::kIdentityFieldNames.begin(), layout::kIdentityFieldNames.end());
    names.emplace_back("version");
    return names;
  }();
  return fields;
}

std::optional<std::string> identity_key_of(const layout::Dataset& dataset,
                                           const std::vector<std::string>& row) {
  layout::IdentityFields fields;
  // Identity field i sits in column i + 1, so the row must have been read with identity_fields().
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = row[i + 1];
  return dataset.stored_identity_key(row[kFileField], fields);
}

tl::expected<bool, solr::SolrError> searchable(const solr::Solr& solr, std::string_view core,
                                               const std::string& q) {
  // Asking for zero rows tests only whether the query is accepted; one that matches nothing still
  // counts as searchable.
  auto probe = solr.read_page(core, q, {"file"}, solr::kFirstCursor, 0);
  if (probe) return true;
  // A search's 400 arrives as an answer that is not the expected string
  // (Solr sends its error object).
  const solr::SolrError& error = probe.error();
  const auto* answer = error.get_if<solr::SolrError::ResponseNotOk>();
  const auto* failed = error.get_if<solr::SolrError::RequestFailed>();
  const bool refused =
      (answer != nullptr && answer->status == 400) ||
      (failed != nullptr &&
       failed->detail.starts_with(fmt::format("error decoding the body of a {} answer", solr::status_text(400))));
  if (!refused) return tl::unexpected(std::move(probe.error()));
  TESMO_LOG(log::Level::Warn, kLogTarget,
            "collection {} cannot be searched by the identity fields, reading all of this "
            "dataset's documents instead: {}",
            core, probe.error().message());
  return false;
}

}  // namespace tesmo::index
