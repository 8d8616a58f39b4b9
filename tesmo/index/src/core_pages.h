#pragma once
// Reading a dataset's documents from a core, page by page, and the
// identity of a stored document.

#include <tl/expected.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solr/solr.h"
#include "tesmo/index/index_error.h"
#include "tesmo/layout/dataset.h"

namespace tesmo::index {

// Documents per page read: large pages, since every page costs the server a
// pass over all matches; as many as the client's bound on an answer allows.
inline constexpr uint64_t kPageRows = solr::kMaxPageRows;

// Makes the error of a failed Solr request of one removal step.
using SolrFailure = IndexError (*)(solr::SolrError);

// The fields read for the superseded check and for restoring latest: the
// file, the ten fields of the unversioned identifier in its order, and the
// version.
const std::vector<std::string>& identity_fields();
inline constexpr std::size_t kFileField = 0;
inline constexpr std::size_t kVersionField = 11;

// The identity key of a row of identity_fields(): its ten stored fields
// with the identity parts that the document's path gives through the
// dataset's layout, as the walk made it; nullopt when the layout refuses the
// path.
std::optional<std::string> identity_key_of(const layout::Dataset& dataset,
                                           const std::vector<std::string>& row);

// Whether `queries` narrow queries cost less than reading all `documents`
// page by page: each is answered from the index's terms, while every page
// of the whole costs the server a pass over all of them.
inline bool narrow_pays(std::size_t queries, uint64_t documents) {
  return queries <= std::max<uint64_t>(16, 4 * (documents / kPageRows + 1));
}

// Calls `each` for every document of the query, page by page; stops at the
// first failure, of the read or of `each`.
template <typename Each>
tl::expected<void, IndexError> for_each_document(const solr::Solr& solr, std::string_view core,
                                                 const std::string& q,
                                                 const std::vector<std::string>& fields,
                                                 SolrFailure failure, Each&& each) {
  std::string cursor(solr::kFirstCursor);
  for (;;) {
    auto page = solr.read_page(core, q, fields, cursor, kPageRows);
    if (!page) return tl::unexpected(failure(std::move(page.error())));
    for (const std::vector<std::string>& row : page->docs) {
      if (auto done = each(row); !done) return done;
    }
    // A page shorter than asked for is the last one: the next would be empty.
    if (page->next_cursor == cursor || page->docs.size() < kPageRows) return {};
    cursor = std::move(page->next_cursor);
  }
}

// Calls `each` for every document of each query in turn, as
// for_each_document does; the queries match disjoint documents.
template <typename Each>
tl::expected<void, IndexError> for_each_in(const solr::Solr& solr, std::string_view core,
                                           const std::vector<std::string>& queries,
                                           const std::vector<std::string>& fields,
                                           SolrFailure failure, Each&& each) {
  for (const std::string& q : queries) {
    if (auto done = for_each_document(solr, core, q, fields, failure, each); !done) return done;
  }
  return {};
}

// Whether `core` answers `q` (one of identity_queries()). A core whose
// schema cannot search the identity fields answers 400, and the caller
// reads the whole dataset instead; any other failure is the caller's error.
tl::expected<bool, solr::SolrError> searchable(const solr::Solr& solr, std::string_view core,
                                               const std::string& q);

}  // namespace tesmo::index
