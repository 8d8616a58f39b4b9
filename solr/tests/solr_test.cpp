// The Solr client's parts that need no server: URL building, request
// bodies and the redaction of the request trace.

#include "solr/solr.h"
#include "test_requests.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_engine.h"
#include "solr_detail.h"

namespace tesmo::solr {
namespace {

// Checks what the client computes without a connection: the trace text of a request, base and
// request URLs, and JSON bodies. The URL tests go through Solr::create, which either yields a
// client or reports a ParseUrlError. The body tests compare exact text where the order is fixed
// and parsed JSON where it is not.
TEST(DumpRequest, AuthorizationIsRedacted) {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://solr.example.org:8983/solr/files/update";
  // Two spellings of the header, one in lower case and one without a space after the colon, must
  // both be caught. "Expect:" has no value, which tells curl to leave that header out, and the
  // dump omits it too.
  request.headers = {"Content-Type: application/json", "Expect:", "authorization: Basic dTpw",
                     "Authorization:Basic dTpw"};
  EXPECT_EQ(dump_request(request),
            "method: POST\nurl: https://solr.example.org:8983/solr/files/update\nheaders:\n"
            "    Content-Type: application/json\n"
            "    authorization: <redacted>\n"
            "    Authorization: <redacted>");
}

TEST(SolrCreate, BuildsTheBaseUrl) {
  // Without a port and protocol, 8983 and http are used.
  auto plain = Solr::create("solr.example.org", std::nullopt, std::nullopt);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->base_url(), "http://solr.example.org:8983/");
  EXPECT_EQ(plain->url("files", "select").value(), "http://solr.example.org:8983/solr/files/select");
  EXPECT_EQ(plain->url("latest", "update/json/docs").value(),
            "http://solr.example.org:8983/solr/latest/update/json/docs");

  auto tls = Solr::create("localhost", 8080, std::string("https"));
  ASSERT_TRUE(tls) << tls.error().message();
  EXPECT_EQ(tls->base_url(), "https://localhost:8080/");

  auto v6 = Solr::create("[::1]", 9000, std::nullopt);
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(v6->url("files", "update").value(), "http://[::1]:9000/solr/files/update");

  // A bare IPv6 address is put in brackets.
  auto bare = Solr::create("fe80::1:2", 9000, std::nullopt);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->base_url(), "http://[fe80::1:2]:9000/");
}

TEST(SolrCreate, RejectsWhatFormsNoUrl) {
  struct Case {
    std::string host;
    std::optional<std::string> protocol;
  };
  // "a:b" has a colon but is no IPv6 address, so brackets do not rescue it. An empty protocol is
  // an error, unlike an absent one, which means http.
  const std::vector<Case> cases = {
      {"", std::nullopt}, {"a b", std::nullopt}, {"a:b", std::nullopt}, {"host", std::string()}};
  for (const auto& c : cases) {
    auto solr = Solr::create(c.host, std::nullopt, c.protocol);
    ASSERT_FALSE(solr) << "host: " << c.host;
    EXPECT_TRUE(solr.error().is<SolrError::ParseUrlError>()) << solr.error().message();
    EXPECT_TRUE(solr.error().message().starts_with("invalid url: ")) << solr.error().message();
  }
}

TEST(SolrCreate, CopiesShareTheEngineAndKeepTheirUrl) {
  auto solr = Solr::create("localhost", std::nullopt, std::nullopt);
  ASSERT_TRUE(solr);
  Solr copy = *solr;
  EXPECT_EQ(copy.base_url(), solr->base_url());
  // The copy outlives the original; its engine must still be there.
  solr = Solr::create("otherhost", 1, std::nullopt);
  // The original now points at otherhost port 1, yet the copy still has localhost and 8983.
  EXPECT_EQ(copy.url("files", "select").value(), "http://localhost:8983/solr/files/select");
}
TEST(RequestBodies, DocumentsAndDelete) {
  EXPECT_EQ(documents_to_json({}), "[]");
  EXPECT_EQ(documents_to_json({{}}), "[{}]");
  EXPECT_EQ(documents_to_json({{{"file", "/a\"b\\c\n\t\x01\u00e9"}}}),
            "[{\"file\":\"/a\\\"b\\\\c\\n\\t\\u0001\u00e9\"}]");

  // Document is an unordered map, so the order of "file" and "project" may vary; comparing parsed
  // values ignores it.
  const std::vector<Document> docs = {{{"file", "/x"}, {"project", "cmip6"}}, {{"file", "/y"}}};
  const auto parsed = nlohmann::json::parse(documents_to_json(docs));
  EXPECT_EQ(parsed, nlohmann::json::parse(R"([{"file":"/x","project":"cmip6"},{"file":"/y"}])"));
  // No key or value here contains a space, so one found would come from the formatting.
  EXPECT_EQ(documents_to_json(docs).find(' '), std::string::npos);

  EXPECT_EQ(detail::delete_body({{"file", escape_query("/data/a b") + "*"}}),
            R"({"delete":{"query":"file:\\/data\\/a\\ b*\n"}})");
}

}  // namespace
}  // namespace tesmo::solr
