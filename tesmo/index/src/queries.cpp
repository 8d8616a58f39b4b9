/*
 * Builds the Solr query text that picks out a dataset's documents, by path or by identity fields.
 * Conditions are added as required clauses after a required dataset clause. Long lists are split
 * near kQueryText, so a caller has to run every returned query to cover its whole list. Quoted
 * values escape only quotes and backslashes, while paths stay unquoted, so that a trailing * works
 * as a wildcard, and go through solr::escape_query.
 */
#include "tesmo/index/queries.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "solr/solr.h"

namespace tesmo::index {

namespace {

// `field:"value"` with the value's quotes and backslashes escaped.
void quoted_clause(std::string& out, std::string_view field, std::string_view value) {
  out += field;
  out += ":\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// `+dataset:"{name}"`, the name's quotes and backslashes escaped.
std::string dataset_clause(std::string_view dataset_name) {
  std::string clause = "+";
  quoted_clause(clause, "dataset", dataset_name);
  return clause;
}

// `file:({prefix} OR {prefix}/*)`, escaped.
std::string file_clause(std::string_view prefix) { return "file:" + at_or_below(prefix); }

}  // namespace

std::string at_or_below(std::string_view path) {
  std::string below(path);
  if (below.empty() || below.back() != '/') below += '/';
  // The * is added after escaping, or it would match a literal star. The slash before it keeps
  // siblings out: "/data/a" takes "/data/a/x.nc" but not "/data/ab.nc".
  return fmt::format("({} OR {}*)", solr::escape_query(path), solr::escape_query(below));
}

std::string text_prefix(std::string_view prefix) { return solr::escape_query(prefix) + "*"; }

std::string dataset_query(std::string_view dataset_name, std::string_view prefix) {
  return dataset_clause(dataset_name) + " +(" + file_clause(prefix) + ")";
}

// An empty `prefixes` gives no query at all, not one for the whole dataset.
std::vector<std::string> dataset_queries(std::string_view dataset_name,
                                         const std::vector<std::string>& prefixes) {
  std::vector<std::string> queries;
  std::string group;
  const std::string head = dataset_clause(dataset_name);
  auto close = [&] {
    if (group.empty()) return;
    queries.push_back(head + " +(" + group + ")");
    group.clear();
  };
  for (const std::string& prefix : prefixes) {
    const std::string clause = file_clause(prefix);
    // A clause longer than the limit still gets a query of its own, since an empty group is never
    // closed.
    if (!group.empty() && group.size() + clause.size() > kQueryText) close();
    if (!group.empty()) group += ' ';
    group += clause;
  }
  close();
  return queries;
}

std::vector<std::string> identity_queries(const std::string& dataset_q,
                                          std::vector<layout::LatestVersions::OwnedFields> identities) {
  constexpr std::size_t kFields = layout::kIdentityFieldNames.size();
  // Sorting puts identities with equal leading fields side by side, so that neighbours share more
  // clauses; it also lets unique() drop every duplicate.
  std::sort(identities.begin(), identities.end());
  identities.erase(std::unique(identities.begin(), identities.end()), identities.end());
  auto clause_size = [](std::size_t field, const std::string& value) {
    return layout::kIdentityFieldNames[field].size() + value.size() + 5;  // +name:"value" and a space
  };
  std::vector<std::string> queries;
  std::size_t first = 0;
  while (first < identities.size()) {
    // Grow the group while the query it makes stays short: the fields all
    // its identities share once, the others per identity.
    std::array<bool, kFields> shared;
    shared.fill(true);
    std::size_t end = first + 1;
    for (; end < identities.size(); ++end) {
      std::array<bool, kFields> next = shared;
      for (std::size_t f = 0; f < kFields; ++f) {
        next[f] = next[f] && identities[end][f] == identities[first][f];
      }
      // The size is summed afresh for each candidate, because a field that stops being shared now
      // costs once per identity: three identities differing in one field count that field three
      // times and the others once.
      std::size_t size = 0;
      for (std::size_t i = first; i <= end; ++i) {
        size += 4;
        for (std::size_t f = 0; f < kFields; ++f) {
          if (!next[f] || i == first) size += clause_size(f, identities[i][f]);
        }
      }
      // `shared` still describes the group without the refused identity, which opens the next one.
      // A group holds at least one identity, whatever its size, so the outer loop advances.
      if (size > kQueryText) break;
      shared = next;
    }
    std::string query = dataset_q;
    for (std::size_t f = 0; f < kFields; ++f) {
      if (!shared[f]) continue;
      query += " +";
      quoted_clause(query, layout::kIdentityFieldNames[f], identities[first][f]);
    }
    std::string alternatives;
    for (std::size_t i = first; i < end; ++i) {
      std::string conjunction;
      for (std::size_t f = 0; f < kFields; ++f) {
        if (shared[f]) continue;
        if (!conjunction.empty()) conjunction += ' ';
        conjunction += '+';
        quoted_clause(conjunction, layout::kIdentityFieldNames[f], identities[i][f]);
      }
      // Duplicates are gone, so this happens only in a group of one, whose fields are all shared.
      if (conjunction.empty()) continue;
      if (!alternatives.empty()) alternatives += ' ';
      alternatives += "(" + conjunction + ")";
    }
    if (!alternatives.empty()) query += " +(" + alternatives + ")";
    queries.push_back(std::move(query));
    first = end;
  }
  return queries;
}

}  // namespace tesmo::index
