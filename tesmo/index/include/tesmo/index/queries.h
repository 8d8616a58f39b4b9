#pragma once
// The query texts of the index: a dataset's documents at or below a
// directory, the documents of a few identities, and the value of "file"
// that `delete` asks for. Everything taken from a path or a name is
// escaped, so that it stays one term.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/layout/latest_versions.h"

namespace tesmo::index {

/// Query text per request, before percent-encoding (about half as much
/// again): servers take request lines of 8 KiB by default.
inline constexpr std::size_t kQueryText = 3000;

/// The value of "file" for the document of `path` and the documents below it
/// as a directory: `({path} OR {path}/*)`, escaped (a `path` that ends with
/// "/" gets no second one).
std::string at_or_below(std::string_view path);

/// The value of "file" for every document whose path begins with the text
/// `prefix`, whole names or not: `{prefix}*`, escaped.
std::string text_prefix(std::string_view prefix);

/// The query text for this dataset's documents at or below `prefix`:
/// `+dataset:"{name}" +(file:({prefix} OR {prefix}/*))`.
std::string dataset_query(std::string_view dataset_name, std::string_view prefix);

/// The queries for this dataset's documents at or below any of `prefixes`,
/// several prefixes per query, each query short enough for a request line.
std::vector<std::string> dataset_queries(std::string_view dataset_name,
                                         const std::vector<std::string>& prefixes);

/// The queries for the documents of `dataset_q` (one of dataset_query())
/// whose ten identity fields are one of `identities`, as many identities
/// per query as keep it short enough for a request line. Identities that
/// sort together share their leading fields, which a query names once.
/// The queries match disjoint documents, each identity's once.
std::vector<std::string> identity_queries(const std::string& dataset_q,
                                          std::vector<layout::LatestVersions::OwnedFields> identities);

}  // namespace tesmo::index
