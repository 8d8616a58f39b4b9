#pragma once
// Requests the tests send to fill and clear the cores, over the client's
// own asynchronous requests: the program itself only ever sends documents
// that are JSON already.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_writer.h"
#include "solr/solr.h"

namespace tesmo::solr {

using Document = std::unordered_map<std::string, std::string>;

/// The compact JSON array of `docs`, each written by the writer of the
/// search documents.
inline std::string documents_to_json(const std::vector<Document>& docs) {
  json::ArrayWriter batch;
  std::vector<json::Member> members;
  std::string object;
  for (const Document& doc : docs) {
    members.clear();
    for (const auto& [key, value] : doc) members.push_back({key, value});
    object.clear();
    json::append_object(object, members);
    batch.push_back(object);
  }
  return batch.take();
}

/// Sends `docs` to `core` with a commit and waits for the answer.
inline tl::expected<void, SolrError> update(const Solr& solr, std::string_view core,
                                            const std::vector<Document>& docs) {
  return solr.update_json_async(core, documents_to_json(docs)).get();
}

/// Deletes what `query` matches in `core`, with a commit, and waits.
inline tl::expected<void, SolrError> delete_by_query(const Solr& solr, std::string_view core,
                                                     const QueryMap& query) {
  return solr.delete_async(std::string(core), query).get();
}

}  // namespace tesmo::solr
