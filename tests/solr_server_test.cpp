// The bundled Solr-compatible server, driven through its launcher: the Solr
// handlers, their errors, the fault mode and connection reuse on cores of the
// open schema, which takes any field; then the shipped schema's fields and
// types, and a schema of another site.

#include "solr_server.h"
#include "temp_dir.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Percent-encodes text for use as a query value, so a space becomes %20 and a plus %2B. The length
// is passed because curl takes it as given unless it is 0, when it measures the string itself.
// curl allocates the result, so it is copied into a std::string before curl_free releases it.
std::string url_encode(const std::string& text) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  char* out = curl_easy_escape(curl.get(), text.data(), static_cast<int>(text.size()));
  std::string s = out;
  curl_free(out);
  return s;
}

// Encodes q but appends extra as it stands. A caller must therefore begin extra with an ampersand
// and encode its values itself where they need it. A plus in extra reaches the server as a space:
// "&sort=file+asc" is the sort "file asc".
std::string select_target(const std::string& core, const std::string& q, const std::string& extra = "") {
  return "/solr/" + core + "/select?wt=json&q=" + url_encode(q) + extra;
}

// One server process serves the whole suite, since starting one per test would be slow. What keeps
// the tests apart is SetUp, so a test that uses a core other than "files" and "latest" must clear
// it itself.
class SolrServerTest : public ::testing::Test {
 protected:
  // The explicit nullopt selects the open schema. Leaving .schema out, as SolrServerSchemaTest
  // does, selects the shipped one instead.
  static void SetUpTestSuite() {
    server_ = std::make_unique<SolrServer>(SolrServerOptions{.schema = std::nullopt});
  }
  // Ends the server when the suite ends rather than during the destruction of static objects at
  // program exit.
  static void TearDownTestSuite() { server_.reset(); }
  // A fault set with times = 0 never runs out, so without clear_faults it would go on answering or
  // delaying requests of the next test.
  void SetUp() override {
    server_->clear_faults();
    server_->clear("files");
    server_->clear("latest");
  }

  // Returns the parsed reply of a JSON post. A wrong status is recorded but does not stop the
  // test, because an ASSERT cannot be used in a function that returns a value; a reply that is not
  // JSON throws from json::parse and fails the test that way.
  static json post_json(const std::string& target, const std::string& body, long expected_status = 200) {
    HttpReply reply = server_->request("POST", target, body, "application/json");
    EXPECT_EQ(reply.status, expected_status) << target << "\n" << reply.body;
    return json::parse(reply.body);
  }
  // Searches the "files" core and expects success. Tests that look for an error status, another
  // core or the raw headers call server_->request with select_target instead.
  static json select(const std::string& q, const std::string& extra = "") {
    HttpReply reply = server_->request("GET", select_target("files", q, extra));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.content_type, "application/json;charset=utf-8");
    return json::parse(reply.body);
  }

  // Static because gtest builds a new fixture object for each test, while the server has to
  // outlive them all.
  static std::unique_ptr<SolrServer> server_;
};
std::unique_ptr<SolrServer> SolrServerTest::server_;

TEST_F(SolrServerTest, AddSearchReplaceAndDeleteRoundTrip) {
  // With commit=true a change is visible as soon as the reply is in, so the checks that follow
  // need no waiting.
  const std::string docs = "/solr/files/update/json/docs?overwrite=true&commit=true";
  // The three paths share the prefix "/data/a" on purpose. The space, slash and hyphen need
  // escaping in a query, and the deletion by prefix further down has to take "/data/a b/x-1.nc"
  // while sparing "/data/a" and "/data/a b2".
  json ok = post_json(docs, R"([{"file":"/data/a b/x-1.nc","project":"old","time":"[1850-01 TO 2005-12]"},
                               {"file":"/data/a","project":"p"},{"file":"/data/a b2","project":"p"}])");
  EXPECT_EQ(ok["responseHeader"]["status"], 0);
  // A document with the same "file" replaces the older one; a single object is one document.
  post_json(docs, R"({"file":"/data/a b/x-1.nc","project":"new"})");
  // files() lists in byte order and not in order of arrival: the slash in "/data/a b/x-1.nc" sorts
  // before the 2 in "/data/a b2", although the former was posted last.
  EXPECT_THAT(server_->files("files"), ElementsAre("/data/a", "/data/a b/x-1.nc", "/data/a b2"));
  EXPECT_THAT(server_->files("latest"), IsEmpty());

  json r = select("file:\\/data\\/a\\ b\\/x\\-1.nc", "&start=0");
  // The header echoes the parameters after percent-decoding, and as strings: start comes back as
  // "0", whereas response.start below is a number.
  EXPECT_EQ(r["responseHeader"]["params"], json({{"wt", "json"}, {"q", "file:\\/data\\/a\\ b\\/x\\-1.nc"},
                                                 {"start", "0"}}));
  ASSERT_EQ(r["response"]["numFound"], 1);
  EXPECT_EQ(r["response"]["start"], 0);
  EXPECT_EQ(r["response"]["numFoundExact"], true);
  // Refers into r, so r must not be reassigned while doc is in use. The ASSERT on numFound
  // guarantees that there is a first document.
  const json& doc = r["response"]["docs"][0];
  EXPECT_EQ(doc["project"], "new");
  // Replacement is of the whole document: the old one had a time, the new one was sent without,
  // and nothing is merged.
  EXPECT_FALSE(doc.contains("time"));
  // Nobody sent creation_time, so the server must have filled it in. The fraction of a second is
  // optional in the pattern.
  EXPECT_THAT(doc["creation_time"].get<std::string>(),
              MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]+)?Z)"));
  EXPECT_TRUE(doc["_version_"].is_number_integer());

  // Fields are exact, case-sensitive strings; rows and start page through the matches.
  EXPECT_EQ(select("project:P")["response"]["numFound"], 0);
  json page = select("project:p", "&rows=1&start=1");
  // numFound counts all matches, here "/data/a" and "/data/a b2", whatever part of them the page
  // holds. With start=1 and rows=1 the page has just the second.
  EXPECT_EQ(page["response"]["numFound"], 2);
  EXPECT_EQ(page["response"]["docs"].size(), 1U);
  EXPECT_EQ(select("*:*", "&rows=0")["response"]["docs"].size(), 0U);
  // A large answer arrives in chunks.
  const std::string long_value(10000, 'x');
  // Four values of 10000 characters make an answer of more than 40000 bytes.
  post_json(docs, json({{"file", "/big"}, {"a", long_value}, {"b", long_value}, {"c", long_value},
                        {"d", long_value}}).dump());
  // Goes past select() because the raw response headers are needed.
  HttpReply big = server_->request("GET", select_target("files", "file:\\/big"));
  EXPECT_THAT(big.headers, HasSubstr("Transfer-Encoding: chunked"));
  EXPECT_EQ(json::parse(big.body)["response"]["docs"][0]["d"], long_value);
  // A bare string after "delete" is a unique key. The document has to go again, since the listings
  // at the end of this test name every file that is left.
  post_json("/solr/files/update?commit=true", R"({"delete":"/big"})");
  // Query parameters are UTF-8, percent-encoded.
  post_json(docs, "{\"file\":\"/data/\u00e4+\u3042\"}");
  // The plus is protected twice: the backslash keeps the query parser from reading it as an
  // operator, and url_encode sends it as %2B so that it is not decoded to a space.
  EXPECT_EQ(select("file:\\/data\\/\u00e4\\+\u3042")["response"]["numFound"], 1);
  post_json("/solr/files/update?commit=true", "{\"delete\":\"/data/\u00e4+\u3042\"}");

  // Deleting by an escaped prefix removes what lies under it and nothing else.
  post_json("/solr/files/update?overwrite=true&commit=true", R"({"delete":{"query":"file:\\/data\\/a\\ b\\/*\n"}})");
  EXPECT_THAT(server_->files("files"), ElementsAre("/data/a", "/data/a b2"));
  // Deletion by id is exact: "/data/a" goes, while "/data/a b2", which begins with the same
  // characters, stays.
  post_json("/solr/files/update?commit=true", R"({"delete":{"id":"/data/a"}})");
  EXPECT_THAT(server_->files("files"), ElementsAre("/data/a b2"));
}

TEST_F(SolrServerTest, ChangesBecomeVisibleAtCommit) {
  // Sent without commit, so the document is indexed but not yet visible to a search or to files().
  post_json("/solr/files/update/json/docs", R"([{"file":"/a"}])");
  EXPECT_THAT(server_->files("files"), IsEmpty());
  // A batch that fails part-way commits nothing, but what came before the
  // failing document is in the index and shows at the next commit.
  post_json("/solr/files/update/json/docs?commit=true", R"([{"file":"/b"},{"file":"/c","time":"2005-13"}])", 400);
  // The failure also cancels the commit=true of that request, so even "/a" from the request before
  // stays hidden.
  EXPECT_THAT(server_->files("files"), IsEmpty());
  // A commit can be a command in the body as well as a URL parameter. It publishes what both
  // earlier requests left pending: "/a", and "/b" from the batch that was refused at "/c".
  post_json("/solr/files/update", R"({"commit":{}})");
  EXPECT_THAT(server_->files("files"), ElementsAre("/a", "/b"));
}

TEST_F(SolrServerTest, ErrorsAnswerAsSolrDoes) {
  // One refused request. The message is compared by its beginning only, because some messages go
  // on with details of the parser. root_class is the one part of the error metadata that differs
  // between the cases.
  struct Case {
    std::string method, target, body;
    long status;
    std::string message;  // the start of error.msg
    std::string root_class;
  };
  const std::string solr_exception = "org.apache.solr.common.SolrException";
  const std::string docs = "/solr/files/update/json/docs?commit=true";
  // The first search fails because this server runs without a default field;
  // SolrServerDefaultFieldTest shows the same kind of query working. Syntax errors name
  // ParseException as their root, in a search as well as in a deletion by query, while the other
  // cases name SolrException.
  const std::vector<Case> cases = {
      {"GET", select_target("files", "foo"), "", 400,
       "no field name specified in query and no default specified via 'df' param", solr_exception},
      {"GET", select_target("files", "file:("), "", 400,
       "org.apache.solr.search.SyntaxError: Cannot parse 'file:(': ", "org.apache.solr.parser.ParseException"},
      {"GET", select_target("files", "*:*", "&rows=-1"), "", 400, "'rows' parameter cannot be negative",
       solr_exception},
      {"POST", docs, R"([{"project":"x"}])", 400, "Document is missing mandatory uniqueKey field: file",
       solr_exception},
      {"POST", docs, R"([{"file":"/t","time":"[1850-13 TO 1900]"}])", 400,
       "ERROR: [doc=/t] Error adding field 'time'='[1850-13 TO 1900]' msg=Couldn't parse date because: "
       "Improperly formatted datetime: 1850-13",
       solr_exception},
      {"POST", docs, R"([{"file":"/t","time":"{1850 TO 1900}"}])", 400,
       "ERROR: [doc=/t] Error adding field 'time'='{1850 TO 1900}' msg=Couldn't parse date because: "
       "Exclusive ranges not supported",
       solr_exception},
      {"POST", docs, R"([{"file":"/t")", 400, "Cannot parse provided JSON: JSON Parse Error: ", solr_exception},
      {"POST", "/solr/files/update", R"({"delete":{"q":"*:*"}})", 400, "Unknown key 'q' at ", solr_exception},
      {"POST", "/solr/files/update?commit=true", R"({"delete":{"query":"file:["}})", 400,
       "org.apache.solr.search.SyntaxError: ", "org.apache.solr.parser.ParseException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    HttpReply reply = server_->request(c.method, c.target, c.body, "application/json");
    EXPECT_EQ(reply.status, c.status);
    json body = json::parse(reply.body);
    EXPECT_EQ(body["responseHeader"]["status"], c.status);
    EXPECT_THAT(body["error"]["msg"].get<std::string>(), ::testing::StartsWith(c.message));
    EXPECT_EQ(body["error"]["code"], c.status);
    // The metadata is a flat array in which names and values alternate, not an object. Four plain
    // strings in braces make nlohmann::json build just such an array.
    EXPECT_EQ(body["error"]["metadata"], json({"error-class", solr_exception, "root-error-class", c.root_class}));
  }
  // Valid times, as a date-range field accepts them.
  post_json(docs, R"([{"file":"/t1","time":"[0000 TO 9999]"},{"file":"/t2","time":"[-005 TO 0005]"},
                      {"file":"/t3","time":"2005-03-01T06:00"},{"file":"/t4","time":"[2006-01-01T00:00 TO *]"}])");
  // The exact list also shows that the document "/t" of the refused requests above was not stored,
  // although most of them asked for a commit.
  EXPECT_THAT(server_->files("files"), ElementsAre("/t1", "/t2", "/t3", "/t4"));

  // A core that does not exist is answered with an HTML page, so the body must not be given to
  // json::parse here.
  HttpReply missing = server_->request("GET", select_target("nosuch", "*:*"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.content_type, HasSubstr("text/html"));
  EXPECT_THAT(missing.body, HasSubstr("/solr/nosuch/select"));
}

TEST_F(SolrServerTest, CursorPagesThroughSortedDocumentsWithTheListedFields) {
  // The documents are added out of order, and "/e/z" lies outside the prefix, so the walk proves
  // both the sorting and the filter. Some lack version or tags, which must then be absent from the
  // answer instead of null.
  server_->add_docs("files", R"([{"file":"/d/c","version":"v1","tags":["x"]},{"file":"/d/a","version":"v2"},
                                 {"file":"/d/b","project":"p"},{"file":"/e/z","version":"v3"},{"file":"/d/d"}])");
  // Every page after the first continues where the one before ended; the
  // walk is over when the mark comes back unchanged.
  std::vector<std::string> seen;
  // "*" asks for the first page. Each later mark is taken from the answer before and is opaque to
  // the client.
  std::string mark = "*";
  int pages = 0;
  for (;;) {
    // The mark is encoded here because select() appends extra unchanged. The echo checked on the
    // next line shows that it arrived intact.
    json r = select("file:\\/d\\/*", "&sort=file+asc&rows=2&fl=file,version,tags&cursorMark=" + url_encode(mark));
    EXPECT_EQ(r["responseHeader"]["params"]["cursorMark"], mark);
    // On every page numFound stays the total of all four matches and start stays 0; the position
    // is carried by the mark alone.
    EXPECT_EQ(r["response"]["numFound"], 4);
    EXPECT_EQ(r["response"]["start"], 0);
    // An ASSERT, since both the end of the loop and the next request depend on this key.
    ASSERT_TRUE(r.contains("nextCursorMark")) << r;
    for (const auto& doc : r["response"]["docs"]) {
      std::string shown = doc["file"].get<std::string>();
      if (doc.contains("version")) shown += " " + doc["version"].get<std::string>();
      if (doc.contains("tags")) shown += " " + doc["tags"].dump();
      // With fl the answer holds the listed fields only, so the internal version number disappears
      // too.
      EXPECT_FALSE(doc.contains("_version_")) << doc;
      seen.push_back(shown);
    }
    ++pages;
    // Must be compared before mark is overwritten, as the end of the walk is recognised by the two
    // being equal.
    if (r["nextCursorMark"] == mark) break;
    mark = r["nextCursorMark"];
    // Bounds the walk, so a server that kept returning new marks would fail the test instead of
    // hanging it.
    ASSERT_LT(pages, 10);
  }
  EXPECT_THAT(seen, ElementsAre("/d/a v2", "/d/b", "/d/c v1 [\"x\"]", "/d/d"));
  EXPECT_EQ(pages, 3);  // 2 + 2 documents, then the empty page that ends the walk

  // Without a cursor: start and rows over the sorted list; several keys, and
  // documents without a value last.
  json by_version = select("*:*", "&sort=version+desc,file+asc&fl=file&start=1&rows=3");
  std::vector<std::string> files;
  for (const auto& doc : by_version["response"]["docs"]) files.push_back(doc["file"]);
  EXPECT_THAT(files, ElementsAre("/d/a", "/d/c", "/d/b"));
  EXPECT_FALSE(by_version.contains("nextCursorMark"));

  // Deletion by unique key, several ids in one command, visible at the commit.
  post_json("/solr/files/update", R"({"delete":["/d/a","/d/c","/nothing"]})");
  // The deletion is still pending, so all five documents are listed. The id "/nothing" matches no
  // document and is not an error.
  EXPECT_EQ(server_->files("files").size(), 5u);
  post_json("/solr/files/update", R"({"commit":{}})");
  EXPECT_THAT(server_->files("files"), ElementsAre("/d/b", "/d/d", "/e/z"));
}

TEST_F(SolrServerTest, FieldFacetsCountAsSolrDoes) {
  // The data covers the cases that are easy to count wrongly: "/d/4" holds "c" twice, "/d/5" has
  // no dataset, and "/e/6" lies outside the prefix searched first.
  server_->add_docs("files", R"([{"file":"/d/1","dataset":"b"},{"file":"/d/2","dataset":"a"},
                                 {"file":"/d/3","dataset":"b"},{"file":"/d/4","dataset":["c","c","b"]},
                                 {"file":"/d/5"},{"file":"/e/6","dataset":"z"}])");
  // Most frequent first, ties in index order; each document counts once per
  // value; with the default mincount 0 the values that no match holds are
  // listed too, with 0. The other sections are there, empty.
  json r = select("file:\\/d\\/*", "&rows=0&facet=true&facet.field=dataset");
  // rows=0 leaves out the documents but not the counts. "/d/5" is among the five matches, yet it
  // adds to no value.
  EXPECT_EQ(r["response"]["numFound"], 5);
  // Values and counts alternate in one flat array. "b" is held by "/d/1", "/d/3" and "/d/4"; "c"
  // counts 1 although "/d/4" has it twice; "z" exists only in "/e/6".
  EXPECT_EQ(r["facet_counts"]["facet_fields"]["dataset"], json::parse(R"(["b",3,"a",1,"c",1,"z",0])"));
  for (const char* key : {"facet_queries", "facet_ranges", "facet_intervals", "facet_heatmaps"}) {
    EXPECT_EQ(r["facet_counts"][key], json::object()) << key;
  }
  // mincount, limit, offset and index order; per-field parameters win.
  r = select("file:\\/d\\/*", "&rows=0&facet=true&facet.field=dataset&facet.mincount=1&facet.limit=2");
  // "a" and "c" tie with 1 each, and the limit of 2 keeps "a" because it comes first in index
  // order.
  EXPECT_EQ(r["facet_counts"]["facet_fields"]["dataset"], json::parse(R"(["b",3,"a",1])"));
  // "on" switches facets on just as "true" does. All documents match now, so "z" has 1; in index
  // order the values are a, b, c, z, and the offset given for this field alone skips "a".
  r = select("*:*", "&rows=0&facet=on&facet.field=dataset&facet.sort=index&f.dataset.facet.offset=1");
  EXPECT_EQ(r["facet_counts"]["facet_fields"]["dataset"], json::parse(R"(["b",3,"c",1,"z",1])"));
  // Without facet=true there are no counts.
  EXPECT_FALSE(select("*:*", "&facet.field=dataset").contains("facet_counts"));
}

TEST_F(SolrServerTest, CursorAndSortErrorsAnswerAsSolrDoes) {
  server_->add_docs("files", R"({"file":"/a"})");
  const json first = select("*:*", "&sort=file+asc&cursorMark=*");
  ASSERT_EQ(first["response"]["docs"].size(), 1u);
  // Points behind "/a", the one document there is. It is used below both with a sort it does not
  // fit and with the sort it was made for.
  const std::string after_a = first["nextCursorMark"];
  const std::string unparsable =
      "Unable to parse 'cursorMark' after totem: value must either be '*' or the 'nextCursorMark' "
      "returned by a previous search: ";
  // A cursor needs the unique key among its sort keys, since version alone could not tell two
  // equal documents apart. In the sort errors pos is where the order was expected: 4 is the end of
  // "file", and 5 is where "up" begins in "file up".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&cursorMark=*", "Cursor functionality requires a sort containing a uniqueKey field tie breaker"},
      {"&cursorMark=*&sort=version+asc", "Cursor functionality requires a sort containing a uniqueKey field tie breaker"},
      {"&cursorMark=*&sort=file+asc&start=1", "Cursor functionality requires start=0"},
      {"&cursorMark=nonsense&sort=file+asc", unparsable + "nonsense"},
      // A mark made for another sort does not fit this one.
      {"&cursorMark=" + url_encode(after_a) + "&sort=version+asc,file+asc", unparsable + after_a},
      {"&sort=file", "Can't determine a Sort Order (asc or desc) in sort spec 'file', pos=4"},
      {"&sort=file+up", "Can't determine a Sort Order (asc or desc) in sort spec 'file up', pos=5"},
  };
  for (const auto& [extra, message] : cases) {
    HttpReply reply = server_->request("GET", select_target("files", "*:*", extra));
    EXPECT_EQ(reply.status, 400) << extra;
    const json body = json::parse(reply.body);
    // The whole message is compared here, including the mark or sort text that it quotes.
    EXPECT_EQ(body["error"]["msg"], message) << extra;
    EXPECT_EQ(body["error"]["code"], 400) << extra;
    EXPECT_FALSE(body.contains("nextCursorMark")) << extra;
  }
  // With its own sort the mark is valid. Nothing follows "/a", so the page is empty and the same
  // mark comes back, which is the sign that the walk has ended.
  const json last = select("*:*", "&sort=file+asc&cursorMark=" + url_encode(after_a));
  EXPECT_THAT(last["response"]["docs"], IsEmpty());
  EXPECT_EQ(last["nextCursorMark"], after_a);
}

TEST_F(SolrServerTest, TimeMatchesTheRangesItIntersects) {
  server_->add_docs("files", R"([{"file":"/a","time":"[1850-01 TO 2005-12]"},{"file":"/b","time":"[2006-01 TO 2100-12]"},
                                 {"file":"/c","time":"1990-05-03"},{"file":"/d"}])");
  // A date stands for its whole span, and overlap is enough to match. "1990-05" is the full month,
  // which holds the day of "/c" and lies within the range of "/a"; the two-day range touches the
  // last day of "/a" and the first of "/b". "time:*" finds the documents that have a time, so not
  // "/d".
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"time:2000", {"/a"}},
      {"time:1990-05", {"/a", "/c"}},
      {"time:[2005-12-31 TO 2006-01-01]", {"/a", "/b"}},
      {"time:[2050 TO *]", {"/b"}},
      {"time:[* TO 1800]", {}},
      {"time:*", {"/a", "/b", "/c"}},
  };
  for (const auto& [q, expected] : cases) {
    json r = select(q, "&fl=file");
    std::vector<std::string> found;
    for (const auto& doc : r["response"]["docs"]) found.push_back(doc["file"]);
    // The query names no sort, so the order of the answer is not relied on.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << q;
  }
  // A malformed date in a query is a client error as well, but without the document prefix that
  // the same error has when a document is added.
  HttpReply bad = server_->request("GET", select_target("files", "time:1850-13"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(json::parse(bad.body)["error"]["msg"],
            "Couldn't parse date because: Improperly formatted datetime: 1850-13");
}

TEST_F(SolrServerTest, FaultAnswersTheNthRequestOfItsCoreOnly) {
  // The count starts when the fault is set: the first post passes, the second gets 204. The number
  // of times is left at its default, with which the fault acts once, so the third post passes
  // again.
  server_->set_fault({.core = "files", .nth = 2, .status = 204});
  // times = 0 means without limit, until the faults are cleared. The handler confines the fault to
  // updates of "latest", so the search of that core further down is answered normally.
  server_->set_fault({.core = "latest", .handler = "update", .times = 0, .status = 400, .body = R"({"x":1})"});
  const std::string add = "/solr/files/update/json/docs?commit=true";
  EXPECT_EQ(server_->request("POST", add, R"({"file":"/1"})", "application/json").status, 200);
  HttpReply second = server_->request("POST", add, R"({"file":"/2"})", "application/json");
  EXPECT_EQ(second.status, 204);
  EXPECT_EQ(second.body, "");
  EXPECT_EQ(server_->request("POST", add, R"({"file":"/3"})", "application/json").status, 200);
  // The answered request was not handled.
  EXPECT_THAT(server_->files("files"), ElementsAre("/1", "/3"));

  // Two rounds, to show that this fault is not used up by its first answer.
  for (int i = 0; i < 2; ++i) {
    HttpReply latest = server_->request("POST", "/solr/latest/update", R"({"commit":{}})", "application/json");
    EXPECT_EQ(latest.status, 400);
    EXPECT_EQ(latest.body, R"({"x":1})");
    EXPECT_EQ(latest.content_type, "application/json;charset=utf-8");
  }
  EXPECT_EQ(server_->request("GET", select_target("latest", "*:*")).status, 200);
  server_->clear_faults();
  EXPECT_EQ(server_->request("POST", "/solr/latest/update", R"({"commit":{}})", "application/json").status, 200);
}

TEST_F(SolrServerTest, CutResponsesFailTheClientAfterTheRequestWasHandled) {
  // Where the response is broken off, and a part of the message that request() then throws.
  struct Case {
    SolrCut cut;
    std::string error;  // curl's message
  };
  // curl cannot tell a broken status line from no answer at all, so the first two cases share a
  // message. Once the status line is through, it reports a partial file.
  const std::vector<Case> cases = {
      {SolrCut::Immediately, "Server returned nothing"},
      {SolrCut::InStatusLine, "Server returned nothing"},
      {SolrCut::InHead, "partial file"},
      {SolrCut::InBody, "partial file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string file = "/cut" + std::to_string(++n);
    SCOPED_TRACE(file);
    // Set anew for each case, because a fault without times acts on one request only.
    server_->set_fault({.core = "files", .cut = c.cut});
    try {
      // This call has to throw. If it returns, the line after it records the failure.
      server_->request("POST", "/solr/files/update/json/docs?commit=true", R"({"file":")" + file + "\"}",
                       "application/json");
      ADD_FAILURE() << "the cut response did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
    // The document is there although the client saw an error: a lost answer does not mean that the
    // request was not carried out. Sending it again would do no harm, as the same file replaces
    // itself.
    EXPECT_THAT(server_->files("files"), ::testing::Contains(file));
  }
}

TEST_F(SolrServerTest, DelayHoldsEveryRequestBack) {
  // No status is given, so the request is handled as usual after the delay and still answers 200.
  server_->set_fault({.core = "files", .times = 0, .delay_ms = 300});
  for (int i = 0; i < 2; ++i) {
    // Only a lower bound is checked, so a slow machine cannot fail the test, and the steady clock
    // is not moved by changes to the system time.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(server_->request("GET", select_target("files", "*:*")).status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  }
}

// A held request is not handled until its fault is released; a test waits
// for its arrival and for its answer instead of for a time.
TEST_F(SolrServerTest, HeldRequestsWaitForTheirReleaseAndCanBeAwaited) {
  // The name is what await_fault and release refer to. The limit of two is important: a third add
  // must find the fault used up and pass.
  server_->set_fault({.core = "files", .handler = "update/json/docs", .times = 2, .name = "two", .hold = true});
  const std::string add = "/solr/files/update/json/docs?commit=true";
  // Each client thread writes its own element, so no lock is needed, but the values may be read
  // only after the threads are joined.
  std::vector<long> statuses(2);
  std::atomic<int> answered{0};
  // Declared after statuses and answered, so that at the end of the scope the threads are joined
  // before the variables they write to are destroyed.
  std::vector<std::jthread> clients;
  for (int i = 0; i < 2; ++i) {
    // i is captured by value, because the loop changes it while the thread runs.
    clients.emplace_back([&, i] {
      // The doubled braces are fmt's way to write a literal brace, so the body is
      // {"file":"/held0"} for the first client. Both clients and the test itself use server_ at
      // the same time.
      statuses[i] = server_->request("POST", add, fmt::format(R"({{"file":"/held{}"}})", i), "application/json").status;
      ++answered;
    });
  }
  // Has to come before the third post. Otherwise that post could arrive first, take one of the two
  // places and block this thread, which is the one that releases them.
  const SolrFaultCounts arrived = server_->await_fault("two", 2);
  EXPECT_EQ(arrived.arrived, 2u);
  EXPECT_EQ(arrived.answered, 0u);
  // Only the two are held, and only updates: a third, and a search, go through.
  EXPECT_EQ(server_->request("POST", add, R"({"file":"/free"})", "application/json").status, 200);
  EXPECT_EQ(server_->request("GET", select_target("files", "*:*")).status, 200);
  EXPECT_EQ(answered, 0);
  EXPECT_THAT(server_->files("files"), ElementsAre("/free"));
  // A wait that is not met ends with the counts so far.
  const HttpReply unmet = server_->request("GET", "/admin/faults/wait?name=two&arrived=3&timeout_ms=50");
  EXPECT_EQ(unmet.status, 504);
  EXPECT_THAT(unmet.body, HasSubstr("2 of 3 requests arrived, 0 of 0 answered"));

  server_->release("two");
  // The second number waits for answers as well as arrivals.
  const SolrFaultCounts done = server_->await_fault("two", 2, 2);
  EXPECT_EQ(done.answered, 2u);
  // Joins the client threads. That the server has answered does not yet mean that both threads
  // have stored their status, so this must come before statuses is read.
  clients.clear();
  EXPECT_THAT(statuses, ElementsAre(200, 200));
  EXPECT_THAT(server_->files("files"), ElementsAre("/free", "/held0", "/held1"));

  // A name alone counts without acting; clearing the faults lets every held
  // request go and forgets every name.
  server_->set_fault({.core = "latest", .times = 0, .name = "seen"});
  server_->set_fault({.core = "files", .handler = "select", .name = "cleared", .hold = true});
  // Needs no atomic: it is read only after held.join().
  long held_status = 0;
  std::jthread held([&] { held_status = server_->request("GET", select_target("files", "*:*")).status; });
  // Without this wait the faults could be cleared before the search arrives, and it would pass
  // without ever having been held.
  server_->await_fault("cleared", 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(server_->request("GET", select_target("latest", "*:*")).status, 200);
  const SolrFaultCounts seen = server_->await_fault("seen", 2, 2);
  EXPECT_EQ(seen.arrived, 2u);
  server_->clear_faults();
  held.join();
  EXPECT_EQ(held_status, 200);
  // An unknown name is refused with 400, in contrast to the 504 of a known name whose count is not
  // reached.
  const HttpReply forgotten = server_->request("GET", "/admin/faults/wait?name=cleared&arrived=1");
  EXPECT_EQ(forgotten.status, 400);
  EXPECT_THAT(forgotten.body, HasSubstr("no fault named 'cleared' is set"));
  // hold must be a JSON boolean; the string "yes" is refused.
  EXPECT_EQ(server_->request("POST", "/admin/faults", R"({"hold":"yes"})", "application/json").status, 400);
}

// Swallows the response body, which curl would otherwise print to standard output. It must return
// the full byte count, because curl treats any other number as a write error and aborts the
// transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

TEST_F(SolrServerTest, ConsecutiveRequestsReuseOneConnection) {
  // The suite shares one server, and earlier tests have already opened connections, so only the
  // difference is meaningful.
  uint64_t before = server_->connections();
  // One handle for all posts, since curl keeps the open connection with the handle. A new handle
  // for each post would connect anew each time.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  CURL* h = curl.get();
  // curl keeps a pointer to this list and does not copy it, so it may be freed only after the last
  // transfer.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // Chunked bodies, as a client streaming its request would send them.
  headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
  std::string url = server_->base_url() + "/solr/files/update/json/docs?commit=true";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  for (int i = 0; i < 20; ++i) {
    std::string body = R"([{"file":"/k)" + std::to_string(i) + "\"}]";
    // curl does not copy the body either. It lives until the end of this round, after the transfer
    // is done.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    ASSERT_EQ(curl_easy_perform(h), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ASSERT_EQ(status, 200);
  }
  curl_slist_free_all(headers);
  EXPECT_EQ(server_->connections() - before, 1U);
  // Twenty different names, "/k0" to "/k19", so nothing was replaced and no post was lost.
  EXPECT_EQ(server_->files("files").size(), 20U);
  // The request log keeps what was sent.
  auto log = server_->request_log();
  ASSERT_FALSE(log.empty());
  // The body is logged as plain JSON, without the chunk framing it was sent in.
  EXPECT_EQ(log.back().body, R"([{"file":"/k19"}])");
  EXPECT_EQ(log.back().handler, "update/json/docs");
}

// A fixture of its own, because the default field is fixed when the server starts. Documents are
// not cleared between tests, so a second test here would see those of the first.
class SolrServerDefaultFieldTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<SolrServer>(
        SolrServerOptions{.schema = std::nullopt, .default_field = "_text_"});
  }
  static void TearDownTestSuite() { server_.reset(); }
  static std::unique_ptr<SolrServer> server_;
};
std::unique_ptr<SolrServer> SolrServerDefaultFieldTest::server_;

TEST_F(SolrServerDefaultFieldTest, UnescapedSpaceSearchesEveryValueAndWord) {
  server_->add_docs("files", R"([{"file":"/data/a","project":"p"},{"file":"/data/other","project":"Big"},
                                 {"file":"/data/x","model":"m-b2"},{"file":"/data/y","model":"ab"}])");
  // Counts the matches in the "files" core and reports the reply's body if the search fails.
  auto num_found = [](const std::string& q) {
    HttpReply reply = server_->request("GET", select_target("files", q));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return json::parse(reply.body)["response"]["numFound"].get<int>();
  };
  // "b*" on the catch-all field matches the value "Big" and the word "b2".
  EXPECT_EQ(num_found("file:\\/data\\/a b*"), 3);
  // With the space escaped it is one prefix, "/data/a b", and no file begins with it.
  EXPECT_EQ(num_found("file:\\/data\\/a\\ b*"), 0);
  EXPECT_EQ(num_found("file:\\/data\\/a*"), 1);
  EXPECT_EQ(num_found("m-b2"), 1);
}

// Cores of the shipped schema, as every end-to-end test runs them.
class SolrServerSchemaTest : public ::testing::Test {
 protected:
  // .schema is left at its default, which is the shipped schema, whereas the suites above pass
  // nullopt for the open one.
  static void SetUpTestSuite() {
    server_ = std::make_unique<SolrServer>(SolrServerOptions{.default_field = "_text_"});
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->clear("files"); }

  // Returns the matching files in byte order. rows=100 keeps the default page size from cutting
  // the result, and sorting makes it comparable with a fixed list.
  static std::vector<std::string> found(const std::string& q) {
    HttpReply reply = server_->request("GET", select_target("files", q, "&fl=file&rows=100"));
    EXPECT_EQ(reply.status, 200) << q << "\n" << reply.body;
    const json body = json::parse(reply.body);
    std::vector<std::string> files;
    for (const auto& doc : body["response"]["docs"]) files.push_back(doc["file"]);
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::unique_ptr<SolrServer> server_;
};
std::unique_ptr<SolrServer> SolrServerSchemaTest::server_;

TEST_F(SolrServerSchemaTest, RefusesWhatTheSchemaDoesNotTake) {
  struct Case {
    std::string doc;
    std::string message;  // the whole error.msg
  };
  // Each document breaks one rule. Field names are case-sensitive, so "Model" is unknown although
  // "model" exists. A range has to be complete and in ascending order, and creation_time needs a
  // full time of day, as "/t5" further down has it.
  const std::vector<Case> cases = {
      {R"({"file":"/t","model":"M","foo":"1"})", "ERROR: [doc=/t] unknown field 'foo'"},
      {R"({"file":"/t","Model":"M"})", "ERROR: [doc=/t] unknown field 'Model'"},
      {R"({"file":"/t","time":"[1850-13 TO 1900]"})",
       "ERROR: [doc=/t] Error adding field 'time'='[1850-13 TO 1900]' msg=Couldn't parse date because: "
       "Improperly formatted datetime: 1850-13"},
      {R"({"file":"/t","time":"1850-01-32"})",
       "ERROR: [doc=/t] Error adding field 'time'='1850-01-32' msg=Couldn't parse date because: "
       "Improperly formatted datetime: 1850-01-32"},
      {R"({"file":"/t","time":"[1850 TO]"})",
       "ERROR: [doc=/t] Error adding field 'time'='[1850 TO]' msg=Couldn't parse date because: "
       "If starts with [ must contain ' TO '; got [1850 TO]"},
      {R"({"file":"/t","time":"[2005 TO 1850]"})",
       "ERROR: [doc=/t] Error adding field 'time'='[2005 TO 1850]' msg=Wrong order: 2005 TO 1850"},
      {R"({"file":"/t","model":["a","b"]})",
       "ERROR: [doc=/t] multiple values encountered for non multiValued field model: [a, b]"},
      {R"({"file":"/t","creation_time":"2020-01-01"})",
       "ERROR: [doc=/t] Error adding field 'creation_time'='2020-01-01' msg=Invalid Date String:'2020-01-01'"},
      {R"({"model":"M"})", "Document is missing mandatory uniqueKey field: file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    HttpReply reply = server_->request("POST", "/solr/files/update/json/docs?commit=true", "[" + c.doc + "]",
                                       "application/json");
    EXPECT_EQ(reply.status, 400);
    const json body = json::parse(reply.body);
    EXPECT_EQ(body["error"]["msg"], c.message);
    EXPECT_EQ(body["error"]["code"], 400);
  }
  // Every request asked for a commit, so an empty core proves that no refused document was stored
  // even in part.
  EXPECT_THAT(server_->files("files"), IsEmpty());

  // The forms a date range field takes; a one-element array is one value.
  server_->add_docs("files", R"([{"file":"/t1","time":"[0000 TO 9999]"},{"file":"/t2","time":"[-005 TO 0005]"},
      {"file":"/t3","time":"2005-03-01T06:00"},{"file":"/t4","time":"[2006-01-01T00:00 TO *]"},
      {"file":"/t5","time":["2005"],"creation_time":"2020-01-01T00:00:00.000Z"}])");
  EXPECT_THAT(server_->files("files"), ElementsAre("/t1", "/t2", "/t3", "/t4", "/t5"));

  // Searches, sorts and facets on a field the schema does not know.
  const std::vector<std::pair<std::string, std::string>> searches = {
      {select_target("files", "nosuch:x"), "undefined field nosuch"},
      {select_target("files", "nosuch:x*"), "undefined field nosuch"},
      {select_target("files", "*:*", "&sort=nosuch+asc"), "sort param field can't be found: nosuch"},
      {select_target("files", "*:*", "&sort=time+asc"),
       "can not sort on a field w/o docValues unless it is indexed=true uninvertible=true and the type "
       "supports Uninversion: time"},
      {select_target("files", "*:*", "&facet=true&facet.field=nosuch"), "undefined field nosuch"},
  };
  // Being known is not enough for every use: time can be searched, but a sort on it is refused
  // with a message of its own.
  for (const auto& [target, message] : searches) {
    HttpReply reply = server_->request("GET", target);
    EXPECT_EQ(reply.status, 400) << target;
    EXPECT_EQ(json::parse(reply.body)["error"]["msg"], message) << target;
  }
}

// Strings match whole values, case and all, and by prefix; the catch-all
// field matches the lower-cased words of every string field.
TEST_F(SolrServerSchemaTest, StringsMatchWholeValuesAndTheCatchAllMatchesWords) {
  server_->add_docs("files", R"([
      {"file":"/data/cmip6/EC-Earth3/tas.nc","model":"EC-Earth3","ensemble":"r1i1p1f1","time":"[1850-01 TO 2014-12]"},
      {"file":"/data/cmip6/EC-Earth3-Veg/tas.nc","model":"EC-Earth3-Veg","ensemble":"r1i1p1f11"},
      {"file":"/data/cmip6-old/EC-Earth3/tas.nc","model":"EC-Earth3","ensemble":"r1i1p1f1"}])");
  const std::string a = "/data/cmip6/EC-Earth3/tas.nc";
  const std::string veg = "/data/cmip6/EC-Earth3-Veg/tas.nc";
  const std::string old = "/data/cmip6-old/EC-Earth3/tas.nc";
  // The expected lists are in byte order, where a hyphen comes before a slash, hence old, veg, a.
  // "r1i1p1f1" must not match "r1i1p1f11", and the prefix that ends in a slash excludes
  // "cmip6-old". The last three queries name no field and find words of paths and models: "old"
  // occurs only in a directory name.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"model:EC\\-Earth3", {old, a}},
      {"model:ec\\-earth3", {}},
      {"model:EC\\-Earth3*", {old, veg, a}},
      {"ensemble:r1i1p1f1", {old, a}},
      {"file:\\/data\\/cmip6\\/*", {veg, a}},
      {"file:\\/data\\/cmip6\\/EC\\-Earth3", {}},
      {"time:2000", {a}},
      {"earth3", {old, veg, a}},
      {"veg", {veg}},
      {"old", {old}},
  };
  for (const auto& [q, expected] : cases) EXPECT_EQ(found(q), expected) << q;

  HttpReply reply = server_->request("GET", select_target("files", "model:EC\\-Earth3\\-Veg"));
  const json doc = json::parse(reply.body)["response"]["docs"][0];
  EXPECT_EQ(doc["model"], "EC-Earth3-Veg");
  // The catch-all field can be searched but is not part of the returned document.
  EXPECT_FALSE(doc.contains("_text_"));
  EXPECT_THAT(doc["creation_time"].get<std::string>(),
              MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9](\.[0-9]+)?Z)"));
  EXPECT_TRUE(doc["_version_"].is_number_integer());
}

// A schema of another site: its unique key, a text field, a dynamic field,
// a required field and a copy into a single-valued field are followed.
TEST(SolrServerOtherSchema, IsFollowedAsSolrFollowsIt) {
  // Holds the schema file for as long as the server runs; it is declared first and so destroyed
  // after the server.
  TempDir dir;
  // first_tag is declared by name and is single-valued, although its name also fits the
  // multi-valued pattern *_tag. The two analyzers differ on purpose: only the one for queries
  // folds accents.
  const std::string schema = dir.write("schema.xml", R"(<?xml version="1.0"?>
<schema name="site" version="1.6">
  <types>
    <fieldType name="string" class="solr.StrField" docValues="true"/>
    <fieldType name="text" class="solr.TextField">
      <analyzer type="index">
        <tokenizer class="solr.WhitespaceTokenizerFactory"/>
        <filter class="solr.LowerCaseFilterFactory"/>
      </analyzer>
      <analyzer type="query">
        <tokenizer class="solr.WhitespaceTokenizerFactory"/>
        <filter class="solr.LowerCaseFilterFactory"/>
        <filter class="solr.ASCIIFoldingFilterFactory"/>
      </analyzer>
    </fieldType>
  </types>
  <fields>
    <field name="id" type="string" required="true"/>
    <field name="title" type="text"/>
    <field name="owner" type="string" required="true"/>
    <field name="first_tag" type="string"/>
    <dynamicField name="*_tag" type="string" multiValued="true"/>
  </fields>
  <uniqueKey>id</uniqueKey>
  <copyField source="*_tag" dest="first_tag"/>
</schema>
)");
  SolrServer server(SolrServerOptions{.cores = {"docs"}, .schema = schema});
  const std::string add = "/solr/docs/update/json/docs?commit=true";
  // Posts a document that must be refused and returns the error message.
  auto refused = [&](const std::string& doc) {
    HttpReply reply = server.request("POST", add, doc, "application/json");
    EXPECT_EQ(reply.status, 400) << doc;
    return json::parse(reply.body)["error"]["msg"].get<std::string>();
  };
  EXPECT_EQ(refused(R"({"file":"/a","owner":"o"})"), "Document is missing mandatory uniqueKey field: id");
  EXPECT_EQ(refused(R"({"id":"1"})"), "ERROR: [doc=1] missing required field: owner");
  EXPECT_EQ(refused(R"({"id":"1","owner":"o","file":"/a"})"), "ERROR: [doc=1] unknown field 'file'");
  // Both tags are copied into first_tag. The first value, "x", fits; the second, "y", is one too
  // many and is the one reported.
  EXPECT_EQ(refused(R"({"id":"1","owner":"o","a_tag":"x","b_tag":"y"})"),
            "ERROR: [doc=1] multiple values encountered for non multiValued copy field first_tag: y");

  server.add_docs("docs", R"([{"id":"1","owner":"o","title":"Sea Surface Temperature","x_tag":"a"},
                              {"id":"2","owner":"o","title":"Surface air"},
                              {"id":"1","owner":"p","title":"Sea Ice Café"}])");
  // The second document with id 1 replaced the first.
  EXPECT_EQ(server.files("docs"), (std::vector<std::string>{"1", "2"}));
  // Returns the ids that match, sorted by the server itself, so their order can be compared
  // directly.
  auto ids = [&](const std::string& q) {
    HttpReply reply = server.request("GET", select_target("docs", q, "&fl=id&sort=id+asc"));
    EXPECT_EQ(reply.status, 200) << q << "\n" << reply.body;
    const json body = json::parse(reply.body);
    std::vector<std::string> out;
    for (const auto& doc : body["response"]["docs"]) out.push_back(doc["id"]);
    return out;
  };
  // Both analyzers lower-case, so the capitals do not matter. The first document 1 also had
  // "Surface" in its title, but it was replaced and must no longer be found.
  EXPECT_EQ(ids("title:SURFACE"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(ids("title:ice"), (std::vector<std::string>{"1"}));
  // The query analyzer folds accents the index analyzer kept: no match.
  EXPECT_EQ(ids("title:café"), (std::vector<std::string>{}));
  EXPECT_EQ(ids("owner:p"), (std::vector<std::string>{"1"}));

  // The tie breaker follows the schema: it is "id" here, so a sort by owner alone is refused.
  HttpReply cursor = server.request("GET", select_target("docs", "*:*", "&sort=owner+asc&cursorMark=*"));
  EXPECT_EQ(json::parse(cursor.body)["error"]["msg"],
            "Cursor functionality requires a sort containing a uniqueKey field tie breaker");
}

// A schema that the server cannot follow is refused at the start, as Solr
// refuses to load such a core, instead of being half followed.
TEST(SolrServerOtherSchema, UnusableSchemaStopsTheServer) {
  // Complete and valid but for the closing tag, so whatever goes wrong is due to the body put
  // after it.
  const std::string head = R"(<schema name="s" version="1.6"><uniqueKey>id</uniqueKey>
      <fieldType name="string" class="solr.StrField"/><field name="id" type="string"/>)";
  // In order: a field of an undeclared type, a type class that is not supported, a copy into a
  // field that does not exist, a field declared twice, an analyzer without a tokenizer, and XML
  // that is not well formed.
  const std::vector<std::string> bodies = {
      R"(<field name="n" type="pint"/>)",
      R"(<fieldType name="pint" class="solr.IntPointField"/>)",
      R"(<copyField source="id" dest="all"/>)",
      R"(<field name="id" type="string"/>)",
      R"(<fieldType name="text" class="solr.TextField"><analyzer><filter class="solr.LowerCaseFilterFactory"/></analyzer></fieldType>)",
      "<field",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    TempDir dir;
    const std::string schema = dir.write("managed-schema", head + body + "</schema>");
    try {
      // The constructor has to throw, because the server process ends instead of starting to
      // serve. Its exit status is part of the message checked below.
      SolrServer server(SolrServerOptions{.cores = {"c"}, .schema = schema});
      ADD_FAILURE() << "the server started";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr("exited with status 2"));
    }
  }
}

}  // namespace
}  // namespace testing_support
