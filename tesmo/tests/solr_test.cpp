// The Solr client's pure parts: query escaping, status texts, error
// messages, URL building, request bodies and the decoding of answers.

#include "tesmo/solr.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "http_engine.h"
#include "solr_detail.h"

namespace tesmo::solr {
namespace {

// The backslash goes before a whole character, so a multi-byte space such as U+3000 gets one
// backslash in front of its first byte. In the malformed case U8_NEXT yields a negative value for
// 0xff, which is copied without a backslash, and the scan goes on so that the colon after it is
// still escaped.
TEST(EscapeQuery, EscapesSyntaxCharactersAndWhiteSpace) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"file", "file"},
      {"a:b", "a\\:b"},
      {"/data/x-1/a b", "\\/data\\/x\\-1\\/a\\ b"},
      {"!\"&()*+-/:?[\\]^{|}~", "\\!\\\"\\&\\(\\)\\*\\+\\-\\/\\:\\?\\[\\\\\\]\\^\\{\\|\\}\\~"},
      {"   ", "\\ \\ \\ "},
      {"a\tb\nc\rd\fe\vf", "a\\\tb\\\nc\\\rd\\\fe\\\vf"},
      // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
      {"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000",
       "\\\u0085\\\u00a0\\\u1680\\\u2000\\\u200a\\\u2028\\\u2029\\\u202f\\\u205f\\\u3000"},
      // Ordinary punctuation, letters beyond ASCII and zero-width characters
      // (not white space) stay as they are; so does ";".
      {"a.b_c,d;e=f'g#h$i%j@k<l>m`n", "a.b_c,d;e=f'g#h$i%j@k<l>m`n"},
      {"\u00e9\u4e2d\u200b\U0001F600", "\u00e9\u4e2d\u200b\U0001F600"},
      // Malformed UTF-8 is copied byte for byte.
      {"a\xff:\xc3", "a\xff\\:\xc3"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_query(c.input), c.expected) << "input: " << c.input;
  }
}

// Every entry ends with a newline, the last one included. Keys and values are joined as they are,
// so callers must escape them beforehand.
TEST(BuildQueryStr, OneLinePerEntry) {
  EXPECT_EQ(build_query_str({}), "");
  EXPECT_EQ(build_query_str({{"file", "X"}}), "file:X\n");
  // Both orders are accepted because the test does not rely on the iteration order of QueryMap.
  const std::string two = build_query_str({{"a", "1"}, {"b", "2"}});
  EXPECT_TRUE(two == "a:1\nb:2\n" || two == "b:2\na:1\n") << two;
}

// Codes without a known phrase, such as 299 and 599, keep their number and get a placeholder.
TEST(StatusText, ReasonPhrases) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(204), "204 No Content");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(status_text(511), "511 Network Authentication Required");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(SolrErrorText, MessagesAndDebugForms) {
  const SolrError failed = SolrError::RequestFailed{"connection refused"};
  EXPECT_EQ(failed.message(), "error in request to Solr: connection refused");
  EXPECT_EQ(failed.debug(), "RequestFailed(\"connection refused\")");

  const SolrError url = SolrError::ParseUrlError{"empty host"};
  EXPECT_EQ(url.message(), "invalid url: empty host");
  EXPECT_EQ(url.debug(), "ParseUrlError(\"empty host\")");

  // The body follows the status text after a newline, so an empty body leaves the message ending
  // in that newline. AccessDenied carries no body and has no such newline.
  const SolrError no_content = SolrError::ResponseNotOk{204, ""};
  EXPECT_EQ(no_content.message(), "Solr returned non-ok status: 204 No Content\n");
  const SolrError not_ok = SolrError::ResponseNotOk{500, "broken \"index\""};
  EXPECT_EQ(not_ok.message(), "Solr returned non-ok status: 500 Internal Server Error\nbroken \"index\"");
  EXPECT_EQ(not_ok.debug(), "ResponseNotOk { status: 500, body: \"broken \\\"index\\\"\" }");

  const SolrError denied = SolrError::AccessDenied{403};
  EXPECT_EQ(denied.message(), "Solr returned non-ok status: 403 Forbidden");
  EXPECT_EQ(denied.debug(), "AccessDenied { status: 403 }");
}

// The header name is matched without regard to case and printed as it was spelled, and its value
// is replaced even when no space follows the colon. "Expect:", which has no value, is left out of
// the dump.
TEST(DumpRequest, AuthorizationIsRedacted) {
  HttpRequest request;
  request.method = "POST";
  request.url = "https://solr.example.org:8983/solr/files/update";
  request.headers = {"Content-Type: application/json", "Expect:", "authorization: Basic dTpw",
                     "Authorization:Basic dTpw"};
  EXPECT_EQ(dump_request(request),
            "method: POST\nurl: https://solr.example.org:8983/solr/files/update\nheaders:\n"
            "    Content-Type: application/json\n"
            "    authorization: <redacted>\n"
            "    Authorization: <redacted>");
}

// Without a port or protocol the URL uses 8983 and http. The base URL ends in a slash, and url()
// adds "solr/", the collection and the path, whose own slashes are kept: "update/json/docs" stays
// three segments.
TEST(SolrCreate, BuildsTheBaseUrl) {
  auto plain = Solr::create("solr.example.org", std::nullopt, std::nullopt);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->base_url(), "http://solr.example.org:8983/");
  EXPECT_EQ(plain->url("files", "select").value(), "http://solr.example.org:8983/solr/files/select");
  EXPECT_EQ(plain->url("latest", "update/json/docs").value(),
            "http://solr.example.org:8983/solr/latest/update/json/docs");

  auto tls = Solr::create("localhost", 8080, std::string("https"));
  ASSERT_TRUE(tls) << tls.error().message();
  EXPECT_EQ(tls->base_url(), "https://localhost:8080/");

  // A host that already has brackets must not get a second pair.
  auto v6 = Solr::create("[::1]", 9000, std::nullopt);
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_EQ(v6->url("files", "update").value(), "http://[::1]:9000/solr/files/update");

  // A bare IPv6 address is put in brackets.
  auto bare = Solr::create("fe80::1:2", 9000, std::nullopt);
  ASSERT_TRUE(bare) << bare.error().message();
  // Without brackets the final ":2" of the address could not be told from a port.
  EXPECT_EQ(bare->base_url(), "http://[fe80::1:2]:9000/");
}

// "a:b" has a colon but is no IPv6 address, so it is refused where fe80::1:2 is accepted. An empty
// protocol string is an error, unlike an absent one, which selects http.
TEST(SolrCreate, RejectsWhatFormsNoUrl) {
  struct Case {
    std::string host;
    std::optional<std::string> protocol;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt}, {"a b", std::nullopt}, {"a:b", std::nullopt}, {"host", std::string()}};
  for (const auto& c : cases) {
    auto solr = Solr::create(c.host, std::nullopt, c.protocol);
    ASSERT_FALSE(solr) << "host: " << c.host;
    EXPECT_TRUE(solr.error().is<SolrError::ParseUrlError>()) << solr.error().debug();
    EXPECT_TRUE(solr.error().message().starts_with("invalid url: ")) << solr.error().message();
  }
}

TEST(SolrCreate, CopiesShareTheEngineAndKeepTheirUrl) {
  auto solr = Solr::create("localhost", std::nullopt, std::nullopt);
  ASSERT_TRUE(solr);
  // The copy has to be taken before solr is assigned anew below; from then on the original client
  // is gone and the copy must stand on its own, still with localhost and port 8983.
  Solr copy = *solr;
  EXPECT_EQ(copy.base_url(), solr->base_url());
  // The copy outlives the original; its engine must still be there.
  solr = Solr::create("otherhost", 1, std::nullopt);
  EXPECT_EQ(copy.url("files", "select").value(), "http://localhost:8983/solr/files/select");
}

// A space becomes "+", so a literal plus has to become %2B to stay distinct. Encoding works on
// bytes: a colon is 0x3A and gives %3A, and U+00E9 is two bytes in UTF-8 and gives %C3%A9. The
// tilde is encoded too, since only "*", "-", "." and "_" pass besides ASCII letters and digits.
TEST(FormUrlencoded, EncodesLikeHtmlForms) {
  EXPECT_EQ(detail::form_urlencoded({}), "");
  EXPECT_EQ(detail::form_urlencoded({{"wt", "json"}, {"start", "0"}}), "wt=json&start=0");
  EXPECT_EQ(detail::form_urlencoded({{"q", "file:\\/a\\ b*\n"}}), "q=file%3A%5C%2Fa%5C+b*%0A");
  EXPECT_EQ(detail::form_urlencoded({{"k", "*-._~!'()&=+%"}}), "k=*-._%7E%21%27%28%29%26%3D%2B%25");
  EXPECT_EQ(detail::form_urlencoded({{"k", "\u00e9"}}), "k=%C3%A9");
}

TEST(RequestBodies, DocumentsAndDelete) {
  EXPECT_EQ(documents_to_json({}), "[]");
  EXPECT_EQ(documents_to_json({{}}), "[{}]");
  EXPECT_EQ(documents_to_json({{{"file", "/a\"b\\c\n\t\x01\u00e9"}}}),
            "[{\"file\":\"/a\\\"b\\\\c\\n\\t\\u0001\u00e9\"}]");

  const std::vector<Document> docs = {{{"file", "/x"}, {"project", "cmip6"}}, {{"file", "/y"}}};
  // Compared after parsing, so the order of fields within a document does not matter.
  const auto parsed = nlohmann::json::parse(documents_to_json(docs));
  EXPECT_EQ(parsed, nlohmann::json::parse(R"([{"file":"/x","project":"cmip6"},{"file":"/y"}])"));
  // No value in docs has a space, so any space found would come from formatting.
  EXPECT_EQ(documents_to_json(docs).find(' '), std::string::npos);

  EXPECT_EQ(detail::delete_body({{"file", escape_query("/data/a b") + "*"}}),
            R"({"delete":{"query":"file:\\/data\\/a\\ b*\n"}})");
}

// The parameter name is matched in any case, may follow other parameters, and loses the quotes
// around its value; with no charset the result is empty.
TEST(ResponseText, DecodedWithTheCharsetOfContentType) {
  EXPECT_EQ(detail::charset_of("application/json"), "");
  EXPECT_EQ(detail::charset_of("text/plain; charset=ISO-8859-1"), "ISO-8859-1");
  EXPECT_EQ(detail::charset_of("text/plain;CHARSET=\"utf-8\";x=y"), "utf-8");
  EXPECT_EQ(detail::charset_of("text/plain; format=flowed; charset=latin1"), "latin1");

  // The single byte 0xE9 is a full character in ISO-8859-1. An empty or unknown charset falls back
  // to UTF-8, and a byte that is invalid there turns into U+FFFD instead of failing the decoding.
  EXPECT_EQ(detail::decode_text("caf\xe9", "ISO-8859-1"), "caf\u00e9");
  EXPECT_EQ(detail::decode_text("caf\xc3\xa9", ""), "caf\u00e9");
  EXPECT_EQ(detail::decode_text("caf\xc3\xa9", "UTF-8"), "caf\u00e9");
  EXPECT_EQ(detail::decode_text("bad\xff", "utf-8"), "bad\ufffd");
  EXPECT_EQ(detail::decode_text("caf\xc3\xa9", "no-such-charset"), "caf\u00e9");
  EXPECT_EQ(detail::decode_text("", "ISO-8859-1"), "");
}

TEST(BodyPreview, ShortAndCut) {
  EXPECT_EQ(detail::body_preview("{\"a\":\n1}"), "{\"a\": 1}");
  // The first accented letter takes bytes 200 and 201, so a cut after 200 bytes would split it.
  // The preview drops the whole character and ends after the 199 x's, which keeps the text valid
  // UTF-8.
  const std::string preview = detail::body_preview(std::string(199, 'x') + "\u00e9\u00e9" + std::string(100, 'y'));
  EXPECT_EQ(preview, std::string(199, 'x') + "...");
}

// QTime, numFoundExact, _version_ and project are fields that the decoder has to pass over. In
// this raw string \n is a JSON escape, which decoding turns into a real newline.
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
  EXPECT_EQ(decoded->response_header.params.at("q"), "file:x\n");
  EXPECT_EQ(decoded->response.num_found, 2u);
  EXPECT_EQ(decoded->response.start, 0);
  // An ASSERT, because the indexing below needs both documents to exist.
  ASSERT_EQ(decoded->response.docs.size(), 2u);
  EXPECT_EQ(decoded->response.docs[0].file, "/a");
  EXPECT_EQ(decoded->response.docs[1].creation_time, "2026-01-02T00:00:00Z");
}

// In the array form fields go by position: status and params, then numFound, start and docs, then
// file and creation_time. The numbers sit on the edges of their types: 18446744073709551615 is the
// largest unsigned 64-bit value, and start covers both ends of the signed 32-bit range. One step
// beyond either end of start is an error in the test that follows.
TEST(DecodeSearchResponse, ArrayFormAndLimits) {
  auto decoded = decode_search_response(
      R"([[-1, {}], [18446744073709551615, -2147483648, [["/a", "t"]]]])");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->response_header.status, -1);
  EXPECT_EQ(decoded->response.num_found, 18446744073709551615u);
  EXPECT_EQ(decoded->response.start, -2147483648);
  EXPECT_EQ(decoded->response.docs.at(0).file, "/a");

  auto top = decode_search_response(R"({"responseHeader":{"status":0,"params":{}},"response":{"numFound":0,"start":2147483647,"docs":[]}})");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->response.start, 2147483647);
}

// A decoding error names the expected type and the path to the faulty value, such as
// response.docs[0].creation_time. Trailing text after a complete value and an empty body both
// count as syntax errors, and the start of the body is quoted so that an HTML page sent in place
// of JSON can be recognized.
TEST(DecodeSearchResponse, ErrorsSayWhatWasExpectedAndWhere) {
  struct Case {
    std::string body;
    std::string error;  // must appear in the error text
  };
  const std::string header = R"("responseHeader":{"status":0,"params":{}})";
  // Puts a valid header in front of the given response, so that the response is the only thing
  // that can fail.
  const auto with_body = [&header](const std::string& body) {
    return "{" + header + ",\"response\":" + body + "}";
  };
  // Objects and arrays may be mixed between levels: an object at the top with [0,0,[]] as its
  // response gets far enough for the fault in params to be reported.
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
    // Stops the test here if decoding succeeds, since error() is read next and needs a failed
    // result.
    ASSERT_FALSE(decoded) << "body: " << c.body;
    EXPECT_NE(decoded.error().find(c.error), std::string::npos)
        << "body: " << c.body << "\nerror: " << decoded.error();
  }
}

}  // namespace
}  // namespace tesmo::solr
