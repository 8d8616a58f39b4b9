// Feeds arbitrary bytes to the decoder of Solr's search answers. Checks that
// it never crashes, that a failure says what was wrong, and that a decoded
// answer, written back as JSON (in the object form, and in the array form for
// the records that allow it) and decoded again, gives the same records.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "solr/solr.h"

namespace {

using Json = nlohmann::json;
using tesmo::solr::SearchResponse;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "search_response_fuzz: %s\n", what);
  std::abort();
}

Json encode(const SearchResponse& r, bool as_arrays) {
  Json params = Json::object();
  for (const auto& [key, value] : r.response_header.params) params[key] = value;
  Json docs = Json::array();
  for (const auto& doc : r.response.docs) {
    docs.push_back(as_arrays ? Json::array({doc.file, doc.creation_time})
                             : Json{{"file", doc.file}, {"creation_time", doc.creation_time}});
  }
  if (as_arrays) {
    return Json::array({Json::array({r.response_header.status, params}),
                        Json::array({r.response.num_found, r.response.start, docs})});
  }
  return Json{{"responseHeader", {{"status", r.response_header.status}, {"params", params}}},
              {"response",
               {{"numFound", r.response.num_found}, {"start", r.response.start}, {"docs", docs}}}};
}

bool same(const SearchResponse& a, const SearchResponse& b) {
  if (a.response_header.status != b.response_header.status ||
      a.response_header.params != b.response_header.params ||
      a.response.num_found != b.response.num_found || a.response.start != b.response.start ||
      a.response.docs.size() != b.response.docs.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.response.docs.size(); ++i) {
    if (a.response.docs[i].file != b.response.docs[i].file ||
        a.response.docs[i].creation_time != b.response.docs[i].creation_time) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = tesmo::solr::decode_search_response(text);
  if (!decoded) {
    if (!decoded.error().starts_with("invalid search response: ")) fail("an unexpected error text");
    return 0;
  }
  for (bool as_arrays : {false, true}) {
    const std::string json = encode(*decoded, as_arrays).dump();
    auto again = tesmo::solr::decode_search_response(json);
    if (!again) {
      std::fprintf(stderr, "%s\n", again.error().c_str());
      fail("a re-encoded answer does not decode");
    }
    if (!same(*decoded, *again)) fail("a re-encoded answer decodes differently");
  }
  return 0;
}
