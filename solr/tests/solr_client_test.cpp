// The Solr client against the bundled Solr-compatible server: round trips,
// deletion by escaped prefix, error answers, transport failures, connection
// reuse and requests in flight together.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <stop_token>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "shared_solr.h"
#include "loopback_port.h"
#include "solr_server.h"
#include "base/log.h"
#include "solr/solr.h"
#include "test_requests.h"

namespace tesmo::solr {
namespace {

using testing_support::LoopbackPort;
using testing_support::SolrCut;
using testing_support::SolrFault;
using testing_support::SolrServer;

// The tests drive a client through connect() and then look at both ends: the result the caller
// gets, and what server_ stored or logged. Faults set on the server replace its own answers. Many
// tests compare the contents of a whole core or count the whole request log, so a core must be
// empty when such a test starts and the log is cleared just before the requests that are counted.
class SolrClient : public testing_support::SharedSolrTest<SolrClient> {
 public:
  // The client knows no schema: its tests read answers of any shape (fields
  // of any name, arrays, numbers), which the server's open schema gives.
  static testing_support::SolrServerOptions server_options() {
    // The call must name the base class: this function hides the one of the same name there, and
    // an unqualified call would call itself without end. Starting from the base's options leaves
    // everything but the schema as the other tests have it.
    testing_support::SolrServerOptions options = SharedSolrTest::server_options();
    options.schema = std::nullopt;
    return options;
  }

 protected:
  // One attempt per request: these tests look at what one exchange gives;
  // the retries have tests of their own.
  static Solr connect(uint16_t port) {
    ClientOptions options;
    options.retry.retries = 0;
    auto solr = Solr::create("127.0.0.1", port, std::nullopt, options);
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // a handle. An exception fails the calling test instead.
    if (!solr) throw std::runtime_error(solr.error().message());
    return *solr;
  }
  static Solr connect() { return connect(server_->port()); }

  // Gives one document per path, in the order of the paths. An empty list gives an empty batch.
  static std::vector<Document> file_docs(const std::vector<std::string>& paths) {
    std::vector<Document> docs;
    for (const auto& path : paths) docs.push_back({{"file", path}, {"project", "test"}});
    return docs;
  }

  static QueryMap prefix_query(const std::string& prefix) {
    return {{escape_query("file"), escape_query(prefix) + "*"}};
  }
};

TEST_F(SolrClient, AddSearchDeleteRoundTrip) {
  const Solr solr = connect();
  ASSERT_TRUE(update(solr, "files", file_docs({"/data/a/1.nc", "/data/a/2.nc", "/data/b/3.nc"})));
  ASSERT_TRUE(solr.update_json_async("latest", R"([{"file":"/data/a/2.nc"}])").get());
  // An empty batch has to succeed as well, and the searches below show that it leaves the stored
  // documents alone.
  ASSERT_TRUE(update(solr, "files", {}));
  EXPECT_EQ(server_->files("latest"), std::vector<std::string>{"/data/a/2.nc"});

  auto found = solr.search("files", 0, prefix_query("/data/a/"));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->response_header.status, 0);
  EXPECT_EQ(found->response.num_found, 2u);
  EXPECT_EQ(found->response.start, 0);
  ASSERT_EQ(found->response.docs.size(), 2u);
  for (const auto& doc : found->response.docs) {
    EXPECT_TRUE(doc.file.starts_with("/data/a/")) << doc.file;
    // file_docs sends no creation_time, so a value here was added by the server. The decoder needs
    // the field: a document without it fails the whole answer.
    EXPECT_FALSE(doc.creation_time.empty());
  }

  auto deleted = delete_by_query(solr, "files", prefix_query("/data/a/"));
  ASSERT_TRUE(deleted) << deleted.error().message();
  // The document under /data/b/ shows that the delete went by the prefix and did not empty the
  // core.
  EXPECT_EQ(server_->files("files"), std::vector<std::string>{"/data/b/3.nc"});
  auto after = solr.search("files", 0, prefix_query("/data/a/"));
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->response.num_found, 0u);
  EXPECT_TRUE(after->response.docs.empty());
}

TEST_F(SolrClient, RequestsAsTheServerSeesThem) {
  const Solr solr = connect();
  // Each of the three requests below has its answer before the next is sent, so the log holds them
  // in the order of the calls and can be read by index.
  server_->clear_request_log();
  ASSERT_TRUE(update(solr, "files", {{{"file", "/r/a b"}}}));
  // Starting at 7 is past the single matching document. The test looks at how the number is sent,
  // not at the rows it gives.
  ASSERT_TRUE(solr.search("files", 7, {{"file", escape_query("/r/a b") + "*"}}));
  ASSERT_TRUE(delete_by_query(solr, "latest", {{"file", escape_query("/r/a b") + "*"}}));
  const auto log = server_->request_log();
  ASSERT_EQ(log.size(), 3u);

  EXPECT_EQ(log[0].method, "POST");
  EXPECT_TRUE(log[0].target == "/solr/files/update/json/docs?overwrite=true&commit=true" ||
              log[0].target == "/solr/files/update/json/docs?commit=true&overwrite=true")
      << log[0].target;
  EXPECT_EQ(log[0].content_type, "application/json");
  EXPECT_EQ(log[0].body, R"([{"file":"/r/a b"}])");

  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].target, "/solr/files/select?wt=json&q=file%3A%5C%2Fr%5C%2Fa%5C+b*%0A&start=7");
  EXPECT_EQ(log[1].body, "");

  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].target, "/solr/latest/update?overwrite=true&commit=true");
  EXPECT_EQ(log[2].content_type, "application/json");
  // The same query text as in the search above, now inside a JSON string: each backslash is
  // doubled and the closing newline is written as \n.
  EXPECT_EQ(log[2].body, R"({"delete":{"query":"file:\\/r\\/a\\ b*\n"}})");
}

TEST_F(SolrClient, LogsEachRequestAndResponse) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  // The writer keeps references to the two locals above, so it has to be replaced before they go
  // out of scope. The mutex covers calls that come from a thread other than the test's.
  log::set_writer([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  log::set_max_level(log::Level::Trace);
  const Solr solr = connect();
  const auto sent = update(solr, "files", file_docs({"/l/1"}));
  const auto found = solr.search("files", 0, prefix_query("/l/"));
  const auto deleted = solr.delete_async("files", prefix_query("/l/")).get();
  // Logging is switched off and the writer removed before the first assertion. An ASSERT that
  // returned earlier would leave a writer with references to dead locals behind for the tests that
  // follow.
  log::set_max_level(log::Level::Off);
  log::set_writer({});
  ASSERT_TRUE(sent && found && deleted);

  const std::string base = server_->base_url() + "/solr/files/";
  // Three entries for each operation, in order: what is about to be sent, the request itself and
  // the response. They are matched by index, which works because each operation has finished
  // before the next begins.
  const std::vector<std::string> expected = {
      "sending update request to " + base + "update/json/docs",
      "sending request:\nmethod: POST\nurl: " + base +
          "update/json/docs?overwrite=true&commit=true\nheaders:\n    Content-Type: application/json\n",
      "received response:\nurl: " + base + "update/json/docs?overwrite=true&commit=true\nstatus: 200 OK\nheaders:\n",
      "sending search request to " + base + "select",
      "sending request:\nmethod: GET\nurl: " + base + "select?wt=json&q=file%3A%5C%2Fl%5C%2F*%0A&start=0\nheaders:\n",
      "received response:\nurl: " + base + "select?",
      "sending delete request to " + base + "update",
      "sending request:\nmethod: POST\nurl: " + base + "update?overwrite=true&commit=true\nheaders:\n",
      "received response:\nurl: " + base + "update?overwrite=true&commit=true\nstatus: 200 OK\n",
  };
  // The loop reads lines by the indices of expected, so with fewer lines it would run past the
  // end; the sizes must agree first.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("tesmo::solr"), std::string::npos) << lines[i];
  }
}

TEST_F(SolrClient, LargeBatchArrivesWhole) {
  const Solr solr = connect();
  std::vector<std::string> paths;
  for (int i = 0; i < 20000; ++i) {
    paths.push_back("/big/" + std::string(80, 'p') + "/" + std::to_string(i) + ".nc");
  }
  const auto docs = file_docs(paths);
  // Guards the point of the test: at about 120 bytes a document, 20,000 documents make some 2.4
  // million bytes of JSON, above the 2,097,152 of 2 << 20. A shorter path would let the batch
  // shrink unnoticed.
  ASSERT_GT(documents_to_json(docs).size(), 2u << 20);
  auto sent = update(solr, "files", docs);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(server_->files("files").size(), paths.size());
}

TEST_F(SolrClient, SearchPagesWithStart) {
  const Solr solr = connect();
  std::vector<std::string> paths;
  // Counting from 100 gives names of equal length, /p/100 to /p/114.
  for (int i = 0; i < 15; ++i) paths.push_back("/p/" + std::to_string(100 + i));
  ASSERT_TRUE(update(solr, "files", file_docs(paths)));
  auto page = solr.search("files", 10, prefix_query("/p/"));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->response.num_found, 15u);
  EXPECT_EQ(page->response.start, 10);
  // Of 15 matches, the page that starts at 10 holds the last 5, while num_found still counts all
  // 15.
  EXPECT_EQ(page->response.docs.size(), 5u);
  EXPECT_EQ(page->response_header.params.at("start"), "10");
}

// Each special character and each kind of white space inside a path: the
// escaped prefix must remove exactly the documents under it. Without the
// escape, "*" and "?" become wildcards, white space splits the query into a
// second clause on the catch-all field, and the rest are syntax errors.
TEST_F(SolrClient, CursorReadsEveryMatchOnceThenDeletesByIdWithoutCommit) {
  // The two-digit names make text order the same as number order, and "arr" sorts after the
  // digits, so the rows can be checked by index. /cx/other shares the first two characters of the
  // prefix but lies outside it, and must not turn up.
  const Solr solr = connect();
  std::string docs = "[";
  for (int i = 0; i < 25; ++i) {
    if (i != 0) docs += ',';
    // Doubled braces stand for single ones in a fmt format: for 7 this gives
    // {"file":"/c/07","version":"v7"}.
    docs += fmt::format(R"({{"file":"/c/{:02}","version":"v{}"}})", i, i);
  }
  docs += R"(,{"file":"/c/arr","version":["v7"],"n":3},{"file":"/cx/other"}])";
  server_->add_docs("files", docs);

  const std::string q = "file:" + escape_query("/c/") + "*";
  std::vector<std::string> rows;
  std::string cursor(kFirstCursor);
  int pages = 0;
  for (;;) {
    auto page = solr.read_page("files", q, {"file", "version", "n", "absent"}, cursor, 10);
    ASSERT_TRUE(page) << page.error().message();
    ++pages;
    for (const auto& row : page->docs) {
      // A row has one value for each requested field, in the order of the request. A field the
      // document lacks gives an empty string, so the positions stay the same from row to row.
      ASSERT_EQ(row.size(), 4u);
      rows.push_back(fmt::format("{} {} {} [{}]", row[0], row[1], row[2], row[3]));
    }
    // The end is told by a cursor that comes back unchanged, not by a short page: the third page
    // has 6 rows and still moves the cursor on, so a fourth request is needed.
    if (page->next_cursor == cursor) break;
    cursor = page->next_cursor;
    // Bounds the loop, which would otherwise run for ever if the cursor kept changing.
    ASSERT_LT(pages, 10);
  }
  ASSERT_EQ(rows.size(), 26u);
  EXPECT_EQ(pages, 4);  // 10 + 10 + 6, then the empty page
  EXPECT_EQ(rows[0], "/c/00 v0  []");
  EXPECT_EQ(rows[24], "/c/24 v24  []");
  EXPECT_EQ(rows[25], "/c/arr v7 3 []");  // a one-element array, a number

  server_->clear_request_log();
  // The third id matches no document and is no error. Its quotation marks must be escaped in the
  // JSON body, which the log shows below.
  ASSERT_TRUE(solr.delete_ids("files", {"/c/00", "/c/arr", "/c/\"quoted\""}));
  // 25 numbered files, /c/arr and /cx/other make 27. After the commit the two ids that exist are
  // gone and 25 are left.
  EXPECT_EQ(server_->files("files").size(), 27u);  // not visible before the commit
  ASSERT_TRUE(solr.commit("files"));
  EXPECT_EQ(server_->files("files").size(), 25u);
  const auto log = server_->request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/solr/files/update");
  EXPECT_EQ(log[0].body, R"({"delete":["/c/00","/c/arr","/c/\"quoted\""]})");
  EXPECT_EQ(log[1].target, "/solr/files/update");
  EXPECT_EQ(log[1].body, R"({"commit":{}})");

  // Solr's refusal reaches the caller with Solr's message.
  server_->add_docs("files", R"({"file":"/c/x"})");
  // The unclosed parenthesis is a syntax error in the query; read_page takes the query as finished
  // text, so it arrives as written.
  auto refused = solr.read_page("files", "file:(", {"file"}, kFirstCursor, 10);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("found Solr's error object with the message: "
                                           "org.apache.solr.search.SyntaxError: Cannot parse 'file:('"),
            std::string::npos)
      << refused.error().message();
  // A 200 answer in valid JSON, but without the next cursor. It must fail: the caller could not
  // tell whether more documents follow, and an unfinished read would look complete.
  server_->set_fault(testing_support::answering("files", "select", 200, R"({"response":{"docs":[]}})"));
  auto no_mark = solr.read_page("files", q, {"file"}, kFirstCursor, 10);
  ASSERT_FALSE(no_mark);
  EXPECT_EQ(no_mark.error().message(),
            "error in request to Solr: error decoding a page of documents: expected the string "
            "nextCursorMark (the body begins: {\"response\":{\"docs\":[]}})");
}

TEST_F(SolrClient, DeleteByEscapedPrefixRemovesExactlyThatPrefix) {
  // Besides single characters the list has whole operators (&&, ||, OR), a word that ends in a
  // wildcard, and white space outside ASCII: the ideographic space U+3000 and the no-break space
  // U+00A0.
  const std::vector<std::string> specials = {
      "!", "\"", "&", "(", ")", "*", "+", "-", "/", ":", "?", "[", "\\", "]", "^", "{", "|",
      "}", "~", " ", "\t", "\n", "\u3000", "\u00a0", "&&", "||", ";", " OR ", " x*"};
  const Solr solr = connect();
  for (const auto& special : specials) {
    SCOPED_TRACE("special: [" + special + "]");
    // Each round starts from an empty core, so that the counts and the list below belong to this
    // special character alone.
    server_->clear("files");
    const std::string prefix = "/d/k" + special + "y";
    // The second path goes on with "z" straight after the prefix: the match is by text, not by
    // whole directory names.
    const std::vector<std::string> targets = {prefix + "/f.nc", prefix + "z/g.nc"};
    // Near misses that a badly escaped query would take along. With "*" the prefix is "/d/k*y": as
    // a wildcard it would also match /d/ky/f.nc and /d/kQy/f.nc. The path under /e contains the
    // whole prefix, but not at its start.
    const std::vector<std::string> others = {
        "/d/k/f.nc",  "/d/ky/f.nc",  "/d/kQy/f.nc",  "/d/k" + special + "/y/f.nc",
        "/d/y/f.nc",  "/d/x/y.nc",   "/d/kk/y/z.nc", "/e" + prefix + "/f.nc",
        "/d/ko/f.nc", "/d/k" + special + "q/f.nc"};
    std::vector<std::string> all = targets;
    all.insert(all.end(), others.begin(), others.end());
    ASSERT_TRUE(update(solr, "files", file_docs(all)));

    auto found = solr.search("files", 0, prefix_query(prefix));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->response.num_found, targets.size());

    auto deleted = delete_by_query(solr, "files", prefix_query(prefix));
    ASSERT_TRUE(deleted) << deleted.error().message();
    std::vector<std::string> expected = others;
    // The server's list is compared element by element and comes in sorted order, so the expected
    // paths need the same order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(server_->files("files"), expected);
  }
}

TEST_F(SolrClient, NonOkAnswersOfUpdateAndDelete) {
  const Solr solr = connect();
  // 204 is a success in HTTP, yet an update counts it as not ok. With the number of times left at
  // its default the fault answers one request, so the next update meets the server itself.
  SolrFault no_content;
  no_content.handler = "update/json/docs";
  no_content.status = 204;
  server_->set_fault(no_content);
  auto empty = update(solr, "files", {});
  ASSERT_FALSE(empty);
  const auto* empty_not_ok = empty.error().get_if<SolrError::ResponseNotOk>();
  // get_if gives a null pointer when the error is of another kind, so the pointer is checked
  // before the status and body are read through it.
  ASSERT_NE(empty_not_ok, nullptr) << empty.error().message();
  EXPECT_EQ(empty_not_ok->status, 204);
  EXPECT_EQ(empty_not_ok->body, "");
  EXPECT_EQ(empty.error().message(), "Solr returned non-ok status: 204 No Content\n");

  // Solr's own 400 for a field the schema refuses ("time" must be a date).
  auto bad = update(solr, "files", {{{"file", "/t"}, {"time", "not a date"}}});
  ASSERT_FALSE(bad);
  const auto* bad_not_ok = bad.error().get_if<SolrError::ResponseNotOk>();
  ASSERT_NE(bad_not_ok, nullptr) << bad.error().message();
  EXPECT_EQ(bad_not_ok->status, 400);
  EXPECT_NE(bad_not_ok->body.find("not a date"), std::string::npos) << bad_not_ok->body;
  EXPECT_TRUE(bad.error().message().starts_with("Solr returned non-ok status: 400 Bad Request\n{"));

  // An unknown core: Solr's servlet container answers 404 with an HTML page,
  // which the error replaces by what it means.
  auto missing = delete_by_query(solr, "nosuchcore", prefix_query("/x"));
  ASSERT_FALSE(missing);
  const auto* missing_not_ok = missing.error().get_if<SolrError::ResponseNotOk>();
  ASSERT_NE(missing_not_ok, nullptr) << missing.error().message();
  EXPECT_EQ(missing_not_ok->status, 404);
  EXPECT_EQ(missing.error().message(), "Solr returned non-ok status: 404 Not Found\nSolr has no "
                                       "core 'nosuchcore' at " + solr.base_url());

  // The body is read in the character set its Content-Type names: here
  // UTF-8 bytes declared as ISO-8859-1 come out as two Latin-1 characters.
  SolrFault latin1;
  latin1.handler = "update";
  latin1.status = 500;
  latin1.body = "caf\u00e9";
  latin1.content_type = "text/plain; charset=ISO-8859-1";
  server_->set_fault(latin1);
  auto broken = delete_by_query(solr, "files", prefix_query("/x"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "Solr returned non-ok status: 500 Internal Server Error\ncaf\u00c3\u00a9");
}

TEST_F(SolrClient, NonOkAnswersOfSearch) {
  const Solr solr = connect();
  // Solr's error object is not a JSON string: RequestFailed, and the message
  // carries Solr's own text.
  auto syntax = solr.search("files", 0, {{"file", "(unclosed"}});
  ASSERT_FALSE(syntax);
  EXPECT_TRUE(syntax.error().is<SolrError::RequestFailed>()) << syntax.error().message();
  EXPECT_NE(syntax.error().message().find("400 Bad Request"), std::string::npos);
  EXPECT_NE(syntax.error().message().find("Cannot parse"), std::string::npos)
      << syntax.error().message();

  SolrFault string_body;
  string_body.handler = "select";
  string_body.status = 503;
  // A body that is one JSON string is decoded by the search, so the message shows the text without
  // its quotes. That makes it ResponseNotOk, where the error object above gave RequestFailed.
  string_body.body = "\"core is loading\"";
  server_->set_fault(string_body);
  auto loading = solr.search("files", 0, prefix_query("/x"));
  ASSERT_FALSE(loading);
  EXPECT_TRUE(loading.error().is<SolrError::ResponseNotOk>()) << loading.error().message();
  EXPECT_EQ(loading.error().message(),
            "Solr returned non-ok status: 503 Service Unavailable\ncore is loading");

  auto html = solr.search("nosuchcore", 0, prefix_query("/x"));
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(), "Solr returned non-ok status: 404 Not Found\nSolr has no core "
                                    "'nosuchcore' at " + solr.base_url());
}

// 401 and 403 are told by their status alone, for every kind of request,
// whatever body comes with them (the search does not try to decode it).
TEST_F(SolrClient, UnauthorizedAndForbiddenFailEveryRequestKind) {
  const Solr solr = connect();
  const std::string error_object =
      R"({"responseHeader":{"status":403},"error":{"msg":"Unauthorized request","code":403}})";
  // The three bodies are an HTML page, an error object and a JSON string. The string is the form a
  // search would otherwise show in its message, so it proves that the status is looked at first.
  for (const auto& [status, body, text] :
       {std::tuple{401, std::string("<html><body>require authentication</body></html>"),
                   "Solr returned non-ok status: 401 Unauthorized"},
        std::tuple{403, error_object, "Solr returned non-ok status: 403 Forbidden"},
        std::tuple{403, std::string("\"forbidden\""), "Solr returned non-ok status: 403 Forbidden"}}) {
    SolrFault fault;
    fault.status = status;
    fault.body = body;
    // Zero keeps the fault in force until clear_faults, which the five requests of a round need.
    // Core and handler stay unset, so it answers requests of every kind on both cores.
    fault.times = 0;
    server_->set_fault(fault);
    std::vector<SolrError> errors;
    // Generic because a search and the other requests give results of different types; the errors
    // are all SolrError. An unexpected success is recorded without leaving the test, and the count
    // below then stops it.
    auto keep = [&errors](auto result) {
      if (result) {
        ADD_FAILURE() << "request succeeded";
      } else {
        errors.push_back(result.error());
      }
    };
    keep(solr.search("files", 0, prefix_query("/x")));
    keep(update(solr, "files", file_docs({"/x/1"})));
    keep(solr.update_json_async("latest", "[]").get());
    keep(delete_by_query(solr, "files", prefix_query("/x")));
    keep(solr.delete_async("latest", prefix_query("/x")).get());
    ASSERT_EQ(errors.size(), 5u);
    for (const SolrError& error : errors) {
      const auto* denied = error.get_if<SolrError::AccessDenied>();
      ASSERT_NE(denied, nullptr) << body;
      EXPECT_EQ(denied->status, status);
      // The whole text is compared, so neither the body nor a line break after the status may
      // appear.
      EXPECT_EQ(error.message(), text) << body;
    }
    server_->clear_faults();
  }
}

TEST_F(SolrClient, SearchAnswerThatIsNoSearchResponse) {
  const Solr solr = connect();
  // All three are valid JSON under a 200 status, so they fail on their shape: unknown members, a
  // document without creation_time, and two numbers where the header and the response belong.
  const std::vector<std::string> bodies = {
      R"({"unexpected":true})",
      R"({"responseHeader":{"status":0,"params":{}},"response":{"numFound":1,"start":0,"docs":[{"file":"/a"}]}})",
      "[1, 2]",
  };
  for (const auto& body : bodies) {
    SolrFault fault;
    fault.handler = "select";
    fault.status = 200;
    fault.body = body;
    server_->set_fault(fault);
    auto found = solr.search("files", 0, prefix_query("/a"));
    ASSERT_FALSE(found) << body;
    EXPECT_TRUE(found.error().is<SolrError::RequestFailed>()) << found.error().message();
    // The message has to quote the start of the body. substr gives the whole text when it is
    // shorter than 20 characters, as for "[1, 2]".
    EXPECT_NE(found.error().message().find(body.substr(0, 20)), std::string::npos)
        << found.error().message();
  }
}

TEST_F(SolrClient, TransportFailures) {
  const LoopbackPort closed(LoopbackPort::Mode::Refusing);
  const Solr refused = connect(closed.port());
  auto search = refused.search("files", 0, prefix_query("/a"));
  ASSERT_FALSE(search);
  EXPECT_TRUE(search.error().is<SolrError::RequestFailed>()) << search.error().message();
  EXPECT_TRUE(search.error().message().starts_with("error in request to Solr: "));
  auto updated = update(refused, "files", file_docs({"/a"}));
  ASSERT_FALSE(updated);
  EXPECT_TRUE(updated.error().is<SolrError::RequestFailed>()) << updated.error().message();

  // Connections closed part-way through an answer; the next request, on a
  // fresh connection, goes through.
  const Solr solr = connect();
  // The three places differ in how much has arrived: nothing, part of the head, or the head and
  // part of the body. With no retries set, each cut reaches the caller instead of being hidden by
  // a second attempt.
  for (const SolrCut cut : {SolrCut::Immediately, SolrCut::InHead, SolrCut::InBody}) {
    SolrFault fault;
    fault.handler = "select";
    fault.cut = cut;
    server_->set_fault(fault);
    auto cut_short = solr.search("files", 0, prefix_query("/a"));
    ASSERT_FALSE(cut_short);
    EXPECT_TRUE(cut_short.error().is<SolrError::RequestFailed>()) << cut_short.error().message();
  }
  // Each fault above was used up by one request, so this search gets the server's own answer. It
  // fails if the client goes on using a connection that was cut.
  EXPECT_TRUE(solr.search("files", 0, prefix_query("/a")));
}

// An option curl refuses fails the request before anything is sent: curl
// takes no string option longer than 8,000,000 bytes, here the CA bundle.
TEST_F(SolrClient, RefusedCurlOptionFailsTheRequest) {
  ClientOptions options;
  // One byte over the limit. Creating the client below still succeeds; the refusal shows when a
  // request is made.
  options.ca_file = std::string(8'000'001, 'c');
  auto solr = Solr::create("127.0.0.1", server_->port(), std::nullopt, options);
  ASSERT_TRUE(solr) << solr.error().message();
  auto search = solr->search("files", 0, prefix_query("/a"));
  ASSERT_FALSE(search);
  EXPECT_TRUE(search.error().is<SolrError::RequestFailed>()) << search.error().message();
  // The two ends of the message are checked and the encoded query between them is left out: the
  // beginning names the url, the end names the curl option and curl's reason.
  const std::string expected = fmt::format(
      "error in request to Solr: error sending request for url (http://127.0.0.1:{}/solr/files/select?",
      server_->port());
  EXPECT_TRUE(search.error().message().starts_with(expected)) << search.error().message();
  const std::string refused =
      "): setting the curl option CAINFO: A libcurl function was given a bad argument";
  EXPECT_TRUE(search.error().message().ends_with(refused)) << search.error().message();
  auto update = solr->update_json_async("files", R"([{"file":"/a"}])").get();
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().message().ends_with(refused)) << update.error().message();
  // Nothing was stored, which agrees with a failure before sending.
  EXPECT_TRUE(server_->files("files").empty());
}

TEST_F(SolrClient, ConsecutiveUpdatesShareOneConnection) {
  const Solr solr = connect();
  const Solr copy = solr;
  // Taken before the first request, so that connections opened by earlier tests do not count.
  const uint64_t before = server_->connections();
  for (int i = 0; i < 20; ++i) {
    const Solr another = copy;
    // The updates go in turn through the original, a lasting copy and a copy made in this pass of
    // the loop. The last is destroyed when the pass ends, and that must not close the connection
    // the others use.
    const Solr& via = i % 3 == 0 ? solr : i % 3 == 1 ? copy : another;
    auto sent = update(via, "files", file_docs({"/c/" + std::to_string(i)}));
    ASSERT_TRUE(sent) << sent.error().message();
  }
  EXPECT_EQ(server_->connections() - before, 1u);
  EXPECT_EQ(server_->files("files").size(), 20u);
}

TEST_F(SolrClient, DeletesInFlightTogether) {
  const Solr solr = connect();
  ASSERT_TRUE(update(solr, "files", file_docs({"/g/1", "/h/1"})));
  ASSERT_TRUE(update(solr, "latest", file_docs({"/g/1"})));
  // The files core holds its answer; the latest core's delete must not wait for it.
  SolrFault files_delete;
  files_delete.core = "files";
  files_delete.handler = "update";
  // Must be in place before the delete is sent, or the answer could get through before it is held.
  const testing_support::HeldRequests held(*server_, files_delete);

  auto files = solr.delete_async("files", prefix_query("/g/"));
  // The temporary handle is gone at the end of this statement. The request goes on because solr
  // still exists; a later test covers the case where no handle is left.
  auto latest = Solr(solr).delete_async("latest", prefix_query("/g/"));
  // Makes sure the files delete has reached the server, so that the two requests really overlap
  // when the other one finishes.
  held.await_arrived(1);
  ASSERT_EQ(latest.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto latest_result = latest.get();
  ASSERT_TRUE(latest_result) << latest_result.error().message();
  // A wait of zero seconds just asks for the state: the files delete must still be open after the
  // latest delete is done.
  EXPECT_EQ(files.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Has to come before files.get(), which would otherwise wait for an answer that is being
  // withheld.
  held.release();
  auto files_result = files.get();
  ASSERT_TRUE(files_result) << files_result.error().message();
  EXPECT_EQ(server_->files("files"), std::vector<std::string>{"/h/1"});
  EXPECT_TRUE(server_->files("latest").empty());
}

// Updates without commit stay invisible until the core is committed; several
// may be in flight on one core at once.
TEST_F(SolrClient, UpdatesWithoutCommitShowAfterTheCommit) {
  const Solr solr = connect();
  server_->clear_request_log();
  std::vector<std::future<tl::expected<void, SolrError>>> updates;
  for (int i = 0; i < 6; ++i) {
    const std::string file = "/u/" + std::to_string(i);
    // The last argument leaves out commit=true, as the logged targets below show. The futures are
    // collected and waited for afterwards, so no update has to finish before the next one is sent.
    updates.push_back(solr.update_json_async("files", documents_to_json(file_docs({file})), false));
  }
  for (auto& update : updates) {
    auto result = update.get();
    ASSERT_TRUE(result) << result.error().message();
  }
  // All six updates have been answered by now, so an empty list means that they wait for the
  // commit and not that they are still under way.
  EXPECT_TRUE(server_->files("files").empty());
  auto committed = solr.commit_async("files").get();
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_EQ(server_->files("files").size(), 6u);

  const auto log = server_->request_log();
  // Six updates and one commit. The commit was sent after every update had its answer, so it is
  // the last entry; the updates may have come in any order, but their targets are the same.
  ASSERT_EQ(log.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(log[i].target, "/solr/files/update/json/docs?overwrite=true");
  }
  EXPECT_EQ(log[6].method, "POST");
  EXPECT_EQ(log[6].target, "/solr/files/update");
  EXPECT_EQ(log[6].content_type, "application/json");
  EXPECT_EQ(log[6].body, R"({"commit":{}})");

  // A refused commit is an error like any refused update.
  server_->set_fault(testing_support::answering("files", "update", 503, "busy"));
  auto refused = solr.commit_async("files").get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Solr returned non-ok status: 503 Service Unavailable\nbusy");
}

TEST_F(SolrClient, ManyThreadsShareOneHandle) {
  const Solr solr = connect();
  constexpr int kThreads = 8;
  constexpr int kBatches = 10;
  std::vector<std::thread> threads;
  // One counter per thread: each thread writes to its own element, so no lock is needed, and the
  // assertions stay on the test's thread.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it, and each thread gets its own copy of the
    // handle. The rest is captured by reference and lives until the joins below.
    threads.emplace_back([&, t, copy = solr] {
      for (int b = 0; b < kBatches; ++b) {
        const std::string path = "/m/" + std::to_string(t) + "/" + std::to_string(b);
        if (!update(copy, "files", file_docs({path}))) ++failures[t];
        if (!copy.search("files", 0, prefix_query(path))) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // 8 threads with 10 batches of one document each, at paths that differ, must leave 80 documents;
  // a lost update shows as a smaller count.
  EXPECT_EQ(server_->files("files").size(), static_cast<size_t>(kThreads * kBatches));
}

TEST_F(SolrClient, RequestInFlightWhenTheLastHandleGoes) {
  SolrFault delete_held;
  delete_held.handler = "update";
  // Declared outside the block below, so the server is still holding its answer after the handle
  // has gone.
  const testing_support::HeldRequests held(*server_, delete_held);
  std::future<tl::expected<void, SolrError>> pending;
  {
    const Solr solr = connect();
    pending = solr.delete_async("files", prefix_query("/x"));
    held.await_arrived(1);  // the server holds its answer while the handle goes
  }
  // The answer is not released before this point, so a future that becomes ready was ended from
  // the client's side. The limit turns a request that hangs into a failed test.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<SolrError::RequestFailed>()) << result.error().message();
}


// A client that sends a request that failed for a reason that passes again
// up to `retries` times, at once: the tests of retries look at what each
// attempt meets, not at the waits between them.
Solr connect_retrying(uint16_t port, unsigned retries, ClientOptions options = {}) {
  // The options come by value: a caller's stop tokens and other settings are kept, and just the
  // two retry settings are replaced.
  options.retry.retries = retries;
  options.retry.first_wait = std::chrono::seconds(0);
  auto solr = Solr::create("127.0.0.1", port, std::nullopt, options);
  if (!solr) throw std::runtime_error(solr.error().message());
  return *solr;
}

// The requests the server logged for `handler`.
std::size_t logged(const SolrServer& server, const std::string& handler) {
  std::size_t n = 0;
  // Adds 1 for each match. The handler is compared as a whole, so "update" does not count requests
  // to "update/json/docs".
  for (const auto& request : server.request_log()) n += request.handler == handler;
  return n;
}

// An update, a commit or a delete is done only when Solr says so: a
// complete 200 answer that is not Solr's (a proxy's or a login page's, any
// other JSON) fails the request, says what came back, and is not sent
// again, since it would come back the same.
TEST_F(SolrClient, OkAnswerThatIsNotSolrsFailsTheRequest) {
  const Solr solr = connect_retrying(server_->port(), 2);
  const std::string login =
      "<html><head><title>Sign in to the archive</title></head><body><form>user</form></body></html>";
  struct Case {
    const char* what;
    std::string body;
    std::string content_type;  // empty: the server's choice
    std::string shown;         // what the message says after "200 OK with "
  };
  // The byte counts are of the raw body: the control characters case has six one-byte characters
  // and a no-break space of two, so 8. The login page has 93 bytes and its quotation ends after
  // 64, marked by the dots. Quotes, line breaks and control characters are shown escaped.
  const std::vector<Case> cases = {
      {"login page", login, "text/html; charset=utf-8",
       "Content-Type text/html; charset=utf-8, 93 bytes beginning "
       "\"<html><head><title>Sign in to the archive</title></head><body><f\" ..."},
      {"plain text", "OK\n", "", "Content-Type text/plain;charset=utf-8, 3 bytes beginning \"OK\\n\""},
      {"control characters", "\x1b]0;x\x07\u00a0", "application/octet-stream",
       "Content-Type application/octet-stream, 8 bytes beginning \"\\u{1b}]0;x\\u{7}\\u{a0}\""},
      {"other JSON", R"({"status":"ok"})", "",
       "Content-Type application/json;charset=utf-8, 15 bytes beginning \"{\\\"status\\\":\\\"ok\\\"}\""},
      {"Solr's form with another status", R"({"responseHeader":{"status":1}})", "",
       "Content-Type application/json;charset=utf-8, 31 bytes beginning "
       "\"{\\\"responseHeader\\\":{\\\"status\\\":1}}\""},
      {"nothing", "", "", "no Content-Type, and an empty body"},
  };
  const std::string base = server_->base_url() + "/solr/files/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SolrFault fault;
    fault.core = "files";
    fault.times = 0;
    fault.status = 200;
    fault.body = c.body;
    fault.content_type = c.content_type;
    // The fault of the round before has no limit on its uses, so it must be removed before the
    // next one is set.
    server_->clear_faults();
    server_->set_fault(fault);
    server_->clear_request_log();
    // The elements of a braced list are evaluated from left to right, so all three requests are
    // finished, in this order, before any result is looked at. The fault names a core but no
    // handler and answers them all.
    const std::vector<std::pair<std::string, tl::expected<void, SolrError>>> outcomes = {
        {"update/json/docs?overwrite=true&commit=true", update(solr, "files", file_docs({"/n/a.nc"}))},
        {"update", solr.commit_async("files").get()},
        {"update?overwrite=true&commit=true", delete_by_query(solr, "files", prefix_query("/n/"))},
    };
    for (const auto& [target, outcome] : outcomes) {
      ASSERT_FALSE(outcome) << target;
      EXPECT_TRUE(outcome.error().is<SolrError::RequestFailed>());
      EXPECT_FALSE(outcome.error().interrupted());
      EXPECT_EQ(outcome.error().message(), "error in request to Solr: the answer from url (" + base +
                                               target + ") is not a Solr response: 200 OK with " +
                                               c.shown);
    }
    // With two retries allowed, sending again would show here as more than three requests.
    EXPECT_EQ(server_->request_log().size(), outcomes.size()) << "a request was sent again";
  }
  server_->clear_faults();
  // The fault answered in place of the update handler, so a 200 status came back although nothing
  // was stored. This is why the status alone cannot count as success.
  EXPECT_TRUE(server_->files("files").empty());
}

// A body cut off after a 200 head is a dropped connection: the request is
// sent again, and is done only when an attempt's answer arrives whole.
TEST_F(SolrClient, OkAnswerCutShortIsRetriedUntilOneArrivesWhole) {
  const Solr solr = connect_retrying(server_->port(), 2);
  SolrFault once;
  once.handler = "update/json/docs";
  once.cut = SolrCut::InBody;
  server_->set_fault(once);
  auto sent = update(solr, "files", file_docs({"/cut/once.nc"}));
  ASSERT_TRUE(sent) << sent.error().message();
  // The first attempt is cut and the second goes through. Whatever the first did on the server,
  // the core ends up with a single document for the path.
  EXPECT_EQ(logged(*server_, "update/json/docs"), 2u);
  EXPECT_EQ(server_->files("files"), std::vector<std::string>{"/cut/once.nc"});

  // Keeps the cut in the body, but for the delete and without a limit. All attempts then fail: the
  // first and two retries make the 3 requests counted below.
  SolrFault always = once;
  always.handler = "update";
  always.times = 0;
  server_->set_fault(always);
  server_->clear_request_log();
  auto deleted = delete_by_query(solr, "files", prefix_query("/cut/"));
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().is<SolrError::RequestFailed>());
  EXPECT_TRUE(deleted.error().message().starts_with("error in request to Solr: error reading response "
                                                    "from url ("))
      << deleted.error().message();
  EXPECT_EQ(logged(*server_, "update"), 3u);
  server_->clear_faults();
}

// No answer grows past kMaxAnswerBytes: one that keeps coming fails once it
// is larger, one whose head says it is larger fails before its body, and
// neither is sent again.
TEST_F(SolrClient, AnswerLargerThanAnyAnswerToTheseRequestsFails) {
  const Solr solr = connect_retrying(server_->port(), 2);
  const std::string too_large =
      fmt::format("): the answer is larger than {} bytes", kMaxAnswerBytes);
  SolrFault endless;
  endless.handler = "update/json/docs";
  endless.times = 0;
  endless.status = 200;
  endless.body = "<html>";
  // One byte past the limit, so an answer of exactly the permitted size is not what fails here.
  endless.body_bytes = kMaxAnswerBytes + 1;
  server_->set_fault(endless);
  auto sent = update(solr, "files", file_docs({"/big/a.nc"}));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().message().ends_with(too_large)) << sent.error().message();
  // Two retries were allowed, so a single request shows that an oversized answer ends the
  // operation at once.
  EXPECT_EQ(logged(*server_, "update/json/docs"), 1u);
  server_->clear_faults();

  const LoopbackPort listener(LoopbackPort::Mode::Silent);
  // A hand-written server, because the answer must announce a length that is not sent. An ASSERT
  // in this thread leaves the lambda only, not the test.
  std::thread server([&] {
    const int fd = ::accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(fd, 0);
    char buffer[4096];
    std::string request;
    // The request head ends with an empty line and may arrive in several reads. A search has no
    // body, so the answer can follow at once.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // Announces 10^12 bytes and sends one. The client has to fail on the number, since the body
    // would not arrive.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: 1000000000000\r\n\r\n{";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    // Keeps the connection open until the client closes it. Closing from here would give the
    // client a cut answer, a different failure.
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  });
  const Solr announced = connect_retrying(listener.port(), 0);
  auto found = announced.search("files", 0, prefix_query("/big/"));
  // Joined before the assertions: an ASSERT that returned with the thread still joinable would end
  // the whole test program.
  server.join();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message().ends_with(too_large)) << found.error().message();
}

// After a stop nothing is sent again, but a commit once, so that what was
// sent becomes visible; once the grace after the stop is over, what is still
// under way ends at once, and so does what comes later. Each such failure is
// marked interrupted, with the last failure as its reason; a refusal after
// the stop is a failure like any other.
TEST_F(SolrClient, AStopEndsTheRetriesButACommitsAndTheGraceEndsTheRest) {
  // Two separate signals: the first ends the sending of retries, the second ends requests under
  // way as well. The steps below raise them one after the other to show what each does alone.
  std::stop_source stop;
  std::stop_source grace;
  ClientOptions cancelled;
  cancelled.stop = stop.get_token();
  cancelled.abandon = grace.get_token();
  // Three retries are allowed, so the small request counts below are the effect of the stop and
  // not of the retry limit.
  const Solr solr = connect_retrying(server_->port(), 3, cancelled);
  stop.request_stop();

  server_->set_fault(testing_support::answering("files", "update/json/docs", 503, "\"busy\""));
  auto update_503 = update(solr, "files", file_docs({"/s/a.nc"}));
  ASSERT_FALSE(update_503);
  EXPECT_TRUE(update_503.error().interrupted());
  // An update's message keeps the body as it came, quotes included, unlike that of a search, which
  // decodes a JSON string.
  EXPECT_EQ(update_503.error().message(), "Solr returned non-ok status: 503 Service Unavailable\n\"busy\"");
  EXPECT_EQ(logged(*server_, "update/json/docs"), 1u);

  // With one refusal the extra attempt of the commit succeeds. With two it is refused as well and
  // the commit fails as interrupted, without a third attempt. Both rounds therefore log 2
  // requests.
  for (const int refusals : {1, 2}) {
    SCOPED_TRACE(refusals);
    server_->clear_request_log();
    SolrFault busy = testing_support::answering("files", "update", 503, "warming");
    busy.times = refusals;
    server_->set_fault(busy);
    auto committed = solr.commit_async("files").get();
    EXPECT_EQ(logged(*server_, "update"), 2u);
    if (refusals == 1) {
      EXPECT_TRUE(committed) << committed.error().message();
    } else {
      ASSERT_FALSE(committed);
      EXPECT_TRUE(committed.error().interrupted());
    }
    // Removes what is left of the fault, so that the next step meets just the fault it sets.
    server_->clear_faults();
  }

  // A 400 is a refusal that sending again would not change. The stop cut nothing short here, so
  // the error is not marked as interrupted.
  server_->set_fault(testing_support::answering("files", "update", 400, "\"bad\""));
  auto refused = solr.commit_async("files").get();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().interrupted());

  SolrFault batch;
  batch.handler = "update/json/docs";
  const testing_support::HeldRequests held(*server_, batch);  // until the test ends
  auto pending = solr.update_json_async("files", documents_to_json(file_docs({"/s/held.nc"})));
  // The update must have reached the server before the grace ends; otherwise this would test a
  // request that had not begun.
  held.await_arrived(1);
  grace.request_stop();
  auto abandoned = pending.get();
  ASSERT_FALSE(abandoned);
  EXPECT_TRUE(abandoned.error().interrupted());
  EXPECT_TRUE(abandoned.error().message().ends_with(") given up: the run was stopped"))
      << abandoned.error().message();
  // This goes to the "update" handler, which is not held. Its failure therefore comes from the
  // ended grace, which also takes away the extra attempt a commit had before.
  auto later = solr.commit_async("files").get();
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().interrupted());
}

// The first timeout is for connecting, the second for silence on an open connection. Without
// retries, the time a test measures is that of one attempt.
Solr connect_with(uint16_t port, Timeouts timeouts) {
  ClientOptions options;
  options.timeouts = timeouts;
  options.retry.retries = 0;
  auto solr = Solr::create("127.0.0.1", port, std::nullopt, options);
  if (!solr) throw std::runtime_error(solr.error().message());
  return *solr;
}

// The steady clock does not jump when the system time is set, so the bounds in the tests hold.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SolrTimeouts, SilentServerFailsEveryOperationAfterTheIdleTimeout) {
  const LoopbackPort silent(LoopbackPort::Mode::Silent);
  // The two timeouts differ widely, so that the time taken and the text of the message show which
  // of them ended the request.
  const Solr solr = connect_with(silent.port(), {std::chrono::seconds(30), std::chrono::seconds(1)});
  const QueryMap query = {{"file", "x*"}};
  const std::string expected = "error in request to Solr: timed out after 1 s without data";

  auto start = std::chrono::steady_clock::now();
  auto search = solr.search("files", 0, query);
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().message(), expected);
  // The lower bound rules out a request that fails early for another reason and still gives the
  // expected text.
  EXPECT_GE(seconds_since(start), 1.0);
  EXPECT_LT(seconds_since(start), 5.0);

  // All the others at once, each on its own clock: an update whose body is
  // larger than the socket buffers (the upload stalls too), the cursor
  // reads and the commands of the removal of superseded versions, and
  // deletes of both cores.
  start = std::chrono::steady_clock::now();
  auto update = solr.update_json_async("files", "[" + std::string(8 << 20, ' ') + "]");
  // These calls return their result directly and would block, so each gets a thread of its own;
  // the update and the deletes already return futures.
  auto page = std::async(std::launch::async,
                         [&] { return solr.read_page("files", "*:*", {"file"}, kFirstCursor, 10); });
  auto removed = std::async(std::launch::async, [&] { return solr.delete_ids("files", {"/a"}); });
  auto committed = std::async(std::launch::async, [&] { return solr.commit("files"); });
  auto first = solr.delete_async("files", query);
  auto second = solr.delete_async("latest", query);

  auto paged = page.get();
  ASSERT_FALSE(paged);
  EXPECT_EQ(paged.error().message(), expected);
  // Pointers, because futures cannot be copied into a list. The page is handled on its own above,
  // since its result has another type.
  for (auto* pending : {&update, &removed, &committed, &first, &second}) {
    auto result = pending->get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), expected);
  }
  // Six operations one after another would need at least 6 s, so the bound also shows that none
  // waited for another to time out.
  EXPECT_LT(seconds_since(start), 5.0);
}

TEST(SolrTimeouts, UnansweredHandshakeFailsAfterTheConnectTimeout) {
  const LoopbackPort full(LoopbackPort::Mode::NoHandshake);
  // Here the idle timeout is the long one: a failure within 5 s can come only from the connect
  // timeout.
  const Solr solr = connect_with(full.port(), {std::chrono::seconds(1), std::chrono::seconds(300)});
  const auto start = std::chrono::steady_clock::now();
  auto search = solr.search("files", 0, {{"file", "x*"}});
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().message(), "error in request to Solr: timed out after 1 s connecting");
  EXPECT_LT(seconds_since(start), 5.0);
}

// A server that answers a search with a valid empty result, a few bytes at a
// time with pauses shorter than the idle timeout; with `stall_after`, it
// stops sending after that many pieces and keeps the connection open.
void trickle_answer(int listener, std::optional<int> stall_after) {
  const int fd = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string body =
      R"({"responseHeader":{"status":0,"params":{}},"response":{"numFound":0,"start":0,"docs":[]}})";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  int pieces = 0;
  // The answer has 71 bytes of head and 89 of body, 160 in all, so it goes out in 10 pieces of 16.
  // The last one leaves after nine pauses, 2.25 s after the first.
  for (std::size_t at = 0; at < answer.size(); at += 16) {
    // Checked before sending: a stall after 4 pieces leaves the client with 64 bytes, which is
    // still inside the head.
    if (stall_after && pieces == *stall_after) {
      // Silent until the client gives up and closes its end.
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
      break;
    }
    const std::string piece = answer.substr(at, 16);
    ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(piece.size()));
    ++pieces;
    // A quarter of the idle timeout used by the test, so each piece arrives well before the
    // silence would be cut.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ::close(fd);
}

TEST(SolrTimeouts, SlowAnswerThatKeepsMovingIsNeverCut) {
  const LoopbackPort listener(LoopbackPort::Mode::Silent);
  const Solr solr = connect_with(listener.port(), {std::chrono::seconds(1), std::chrono::seconds(1)});

  // At the same time, on a port of its own: the same answer stopping
  // half-way is cut once it has been silent for 1 s.
  const LoopbackPort stalling_listener(LoopbackPort::Mode::Silent);
  const Solr stalling_solr =
      connect_with(stalling_listener.port(), {std::chrono::seconds(1), std::chrono::seconds(1)});
  // A jthread joins when it is destroyed, so an ASSERT that leaves the test early does not end the
  // program. The plain thread below is joined before the first ASSERT for the same reason.
  std::jthread stalling([&] { trickle_answer(stalling_listener.fd(), 4); });
  auto stalling_search =
      std::async(std::launch::async, [&] { return stalling_solr.search("files", 0, {{"file", "x*"}}); });

  std::thread server([&] { trickle_answer(listener.fd(), std::nullopt); });
  const auto start = std::chrono::steady_clock::now();
  auto slow = solr.search("files", 0, {{"file", "x*"}});
  // Waits until the whole answer has been sent and the socket closed, before anything is checked.
  server.join();
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(slow->response.num_found, 0u);
  // The answer alone takes over 2 s while both timeouts are 1 s. Success therefore shows that the
  // idle time starts anew with each piece and does not limit the whole transfer.
  EXPECT_GT(seconds_since(start), 2.0);  // longer than both timeouts together

  // The result is taken before the join: the other server's thread ends when the client closes its
  // connection, which follows the timeout.
  auto stalled = stalling_search.get();
  stalling.join();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message(), "error in request to Solr: timed out after 1 s without data");
}

}  // namespace
}  // namespace tesmo::solr
