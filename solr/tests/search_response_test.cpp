// Decoding of search answers: both record forms, limits and error texts.

#include <gtest/gtest.h>

#include <string>

#include "solr/solr.h"
#include "test_requests.h"

namespace tesmo::solr {
namespace {

// The object form, with members the decoded structs have no place for: QTime, numFoundExact,
// _version_ and project. Decoding succeeds only if such extra keys are passed over. The second
// document lacks two keys of the first, so the documents need not have the same shape.
constexpr const char* kAnswer = R"({
  "responseHeader": {"status": 0, "QTime": 3, "params": {"q": "file:x\n", "start": "0", "wt": "json"}},
  "response": {"numFound": 2, "start": 0, "numFoundExact": true, "docs": [
    {"file": "/a", "creation_time": "2026-01-01T00:00:00Z", "_version_": 17, "project": "cmip6"},
    {"file": "/b", "creation_time": "2026-01-02T00:00:00Z"}]}
} )";

TEST(DecodeSearchResponse, ObjectForm) {
  auto decoded = decode_search_response(kAnswer);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->response_header.status, 0);
  // In the raw string the query ends with a backslash and an "n"; a real newline here shows that
  // the JSON escape was decoded.
  EXPECT_EQ(decoded->response_header.params.at("q"), "file:x\n");
  EXPECT_EQ(decoded->response.num_found, 2u);
  EXPECT_EQ(decoded->response.start, 0);
  ASSERT_EQ(decoded->response.docs.size(), 2u);
  EXPECT_EQ(decoded->response.docs[0].file, "/a");
  EXPECT_EQ(decoded->response.docs[1].creation_time, "2026-01-02T00:00:00Z");
}

TEST(DecodeSearchResponse, ArrayFormAndLimits) {
  // In the array form the position stands for the name: [status, params], then [numFound, start,
  // docs], with [file, creation_time] for each document. The numbers are the edges of their types:
  // 2^64 - 1 for numFound and -2^31 for start.
  auto decoded = decode_search_response(
      R"([[-1, {}], [18446744073709551615, -2147483648, [["/a", "t"]]]])");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->response_header.status, -1);
  EXPECT_EQ(decoded->response.num_found, 18446744073709551615u);
  EXPECT_EQ(decoded->response.start, -2147483648);
  EXPECT_EQ(decoded->response.docs.at(0).file, "/a");

  // The upper edge of start, one below the 2147483648 that the error cases expect to be refused.
  auto top = decode_search_response(R"({"responseHeader":{"status":0,"params":{}},"response":{"numFound":0,"start":2147483647,"docs":[]}})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->response.start, 2147483647);
}

TEST(DecodeSearchResponse, ErrorsSayWhatWasExpectedAndWhere) {
  struct Case {
    std::string body;
    std::string error;  // must appear in the error text
  };
  const std::string header = R"("responseHeader":{"status":0,"params":{}})";
  // Puts a valid header before the response under test, so that decoding gets past the header and
  // the error names a place inside the response.
  const auto with_body = [&header](const std::string& body) {
    return "{" + header + ",\"response\":" + body + "}";
  };
  // Each body is expected to fail with an error that names the place, as in response.docs[0],
  // counted from zero. 2147483648 and -2147483649 lie one beyond the two ends of a signed 32-bit
  // integer. The last bodies fail as JSON text, before any struct is looked at.
  const std::vector<Case> cases = {
      {"[1]", "invalid length 1, expected struct SearchResponse with 2 elements at the top level"},
      {"[[0], [0, 0, []]]", "invalid length 1, expected struct ResponseHeader with 2 elements at responseHeader"},
      {"[[0, {}], [0, 0]]", "invalid length 2, expected struct SearchResponseBody with 3 elements at response"},
      {"[[0, {}], [0, 0, [[\"/a\"]]]]",
       "invalid length 1, expected struct FileDocument with 2 elements at response.docs[0]"},
      {R"({"response":{"numFound":0,"start":0,"docs":[]}})", "missing field `responseHeader`"},
      {with_body(R"({"numFound":1,"start":0,"docs":[{"file":"/a"}]})"),
       "missing field `creation_time` in struct FileDocument at response.docs[0]"},
      {with_body(R"({"numFound":1,"start":0,"docs":[{"file":"/a","creation_time":["t"]}]})"),
       "invalid type: an array, expected a string at response.docs[0].creation_time"},
      {with_body(R"({"numFound":0,"start":2147483648,"docs":[]})"),
       "invalid value: integer `2147483648`, expected a signed 32-bit integer at response.start"},
      {with_body(R"({"numFound":0,"start":-2147483649,"docs":[]})"), "at response.start"},
      {with_body(R"({"numFound":-1,"start":0,"docs":[]})"), "expected an unsigned 64-bit integer at response.numFound"},
      {with_body(R"({"numFound":1.5,"start":0,"docs":[]})"), "invalid type: floating point `1.5`"},
      {with_body(R"({"numFound":0,"start":"0","docs":[]})"), "invalid type: string \"0\", expected a signed 32-bit integer"},
      {with_body(R"({"numFound":0,"start":0,"docs":{}})"), "expected a sequence at response.docs"},
      {R"({"responseHeader":{"status":0,"params":{"fq":["a","b"]}},"response":[0,0,[]]})",
       "expected a string at responseHeader.params.fq"},
      {R"({"responseHeader":{"status":0,"params":[]},"response":[0,0,[]]})", "expected a map at responseHeader.params"},
      {"\"just text\"", "expected struct SearchResponse"},
      {"[[0, {}], [0, 0, []]] x", "syntax error"},
      {"", "syntax error"},
      {"<html>Server Error</html>", "the body begins: <html>Server Error</html>"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_search_response(c.body);
    // A body that decodes has no error to read, so the test stops here; a wrong text below is
    // recorded and the other cases still run.
    ASSERT_FALSE(decoded) << "body: " << c.body;
    EXPECT_NE(decoded.error().find(c.error), std::string::npos)
        << "body: " << c.body << "\nerror: " << decoded.error();
  }
}

}  // namespace
}  // namespace tesmo::solr
