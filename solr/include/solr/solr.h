#pragma once
// The client of the Solr search service: search, add documents, delete by
// query or by id, read a core page by page.

#include <tl/expected.hpp>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <stop_token>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tesmo::solr {

using QueryMap = std::unordered_map<std::string, std::string>;

/// Why a request to Solr failed: exactly one of four cases, each with the
/// fields that belong to it.
class SolrError {
 public:
  /// No usable answer: the transport failed, or the answer could not be
  /// decoded; `detail` says how.
  struct RequestFailed {
    std::string detail;
  };
  /// A URL could not be formed; `detail` is the parser's message.
  struct ParseUrlError {
    std::string detail;
  };
  /// An answer other than 200, with its body decoded to UTF-8.
  struct ResponseNotOk {
    int status = 0;
    std::string body;
  };
  /// A 401 or 403 answer, whatever its body (which is dropped: an
  /// authentication failure is told by its status alone).
  struct AccessDenied {
    int status = 0;
  };
  using Reason = std::variant<RequestFailed, ParseUrlError, ResponseNotOk, AccessDenied>;

  SolrError(RequestFailed reason) : reason_(std::move(reason)) {}
  SolrError(ParseUrlError reason) : reason_(std::move(reason)) {}
  SolrError(ResponseNotOk reason) : reason_(std::move(reason)) {}
  SolrError(AccessDenied reason) : reason_(std::move(reason)) {}

  const Reason& reason() const { return reason_; }
  /// Whether the error is the case `Case`.
  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(reason_);
  }
  /// The case `Case`, or nullptr when the error is another one.
  template <class Case>
  const Case* get_if() const {
    return std::get_if<Case>(&reason_);
  }

  /// "error in request to Solr: ..." / "invalid url: ..." /
  /// "Solr returned non-ok status: 500 Internal Server Error\n<body>" /
  /// "Solr returned non-ok status: 401 Unauthorized"
  std::string message() const;

  /// Whether a stop of the run cut the request short (see
  /// ClientOptions::stop): a retry it would have made was not made, or its
  /// wait or its transfer was ended. The reason is then its last failure.
  bool interrupted() const { return interrupted_; }
  void set_interrupted() { interrupted_ = true; }

 private:
  Reason reason_;
  bool interrupted_ = false;
};

/// "204 No Content", "599 <unknown status code>".
std::string status_text(int status);

struct FileDocument {
  std::string file;
  std::string creation_time;
};
struct ResponseHeader {
  int32_t status = 0;
  std::map<std::string, std::string> params;
};
struct SearchResponseBody {
  uint64_t num_found = 0;
  int32_t start = 0;
  std::vector<FileDocument> docs;
};
struct SearchResponse {
  ResponseHeader response_header;
  SearchResponseBody response;
};

/// One page of a cursor walk (Solr's cursorMark) over the documents of a core.
struct CursorPage {
  /// One row per document, in the order of the page; each row holds the
  /// requested fields in the order they were asked for. A field the document
  /// lacks is empty; a value given as an array gives its first element, and a
  /// number or boolean its JSON text.
  std::vector<std::vector<std::string>> docs;
  /// The mark of the next page; equal to the mark sent once the walk is over.
  std::string next_cursor;
  /// The number of documents that match the query.
  uint64_t num_found = 0;
};

/// One value of a facet field and the number of matching documents that hold it.
struct FacetCount {
  std::string value;
  uint64_t count = 0;
};

/// What `Solr::select` asks for: the number of documents that match `q`, up
/// to `rows` of their paths (sorted by "file" ascending when `sort_by_file`),
/// and the `facet_limit` most frequent values of `facet_field` among them.
struct SelectRequest {
  std::string q;
  uint64_t rows = 0;
  bool sort_by_file = false;
  std::optional<std::string> facet_field;
  uint64_t facet_limit = 10;
};

/// The answer to a SelectRequest.
struct Selection {
  uint64_t num_found = 0;
  std::vector<std::string> files;  // the "file" of each returned document, in order
  std::vector<FacetCount> facets;  // in Solr's order: most frequent first
};

/// Decodes the answer to a SelectRequest.
tl::expected<Selection, std::string> decode_selection(std::string_view json,
                                                      const std::optional<std::string>& facet_field);

/// The cursor mark of a walk's first page.
inline constexpr std::string_view kFirstCursor = "*";

/// The port of a node whose configuration gives none.
inline constexpr uint16_t kDefaultPort = 8983;

/// The most documents a page of read_page() may ask for; kMaxAnswerBytes
/// is derived from it.
inline constexpr std::size_t kMaxPageRows = 10000;

/// The largest answer the client takes, more than any answer to its own
/// requests holds: the largest are pages of read_page(), of at most
/// kMaxPageRows documents, each with a path of at most PATH_MAX bytes
/// and fields taken from that path, which with Solr's escapes and the JSON
/// around them stay within four times the path; 1 MiB more covers the rest
/// of the answer. 164,888,576 bytes (157 MiB). A larger answer fails its
/// request as soon as it is known to be larger, instead of filling memory.
inline constexpr std::size_t kMaxAnswerBytes = kMaxPageRows * 4 * PATH_MAX + (std::size_t{1} << 20);

/// Decodes a cursor page answer, taking `fields` from each document.
tl::expected<CursorPage, std::string> decode_cursor_page(std::string_view json,
                                                         const std::vector<std::string>& fields);

/// Decodes a search answer (objects or the array form); the error says what
/// was expected and where.
tl::expected<SearchResponse, std::string> decode_search_response(std::string_view json);

/// Backslash before each of the query syntax characters and before white space.
std::string escape_query(std::string_view text);
/// "key:value\n" for each entry, in the map's order.
std::string build_query_str(const QueryMap& query);

class HttpEngine;

/// How long a request may wait. A request that moves data slowly is never
/// cut; only silence ends it: no connection within `connect` ("timed out
/// after {n} s connecting"), or no byte sent or received for `idle` once
/// connected ("timed out after {n} s without data"). The time the server
/// takes to work before it answers, a commit for example, counts as silence.
struct Timeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds idle{300};
};

/// When a request that failed for a reason that may pass is sent again: a
/// node that refused or dropped the connection (also in the middle of an
/// answer), did not answer in time, or answered 502, 503 or 504. A retry on
/// another node that is not set aside goes at once; otherwise the first
/// retry waits `first_wait`, each further one twice as long (at most
/// `longest_wait`), each with up to half as much again at random, so that
/// clients that failed together do not come back together, and goes to the
/// node chosen when the wait is over: the first that is not set aside, or
/// the one whose set-aside ends first.
struct RetryPolicy {
  static constexpr unsigned kDefaultRetries = 4;
  static constexpr std::chrono::seconds kDefaultFirstWait{2};

  unsigned retries = kDefaultRetries;  // further attempts after the first
  std::chrono::seconds first_wait = kDefaultFirstWait;
  std::chrono::seconds longest_wait{30};
  /// How long a node that failed so is passed over by every request.
  std::chrono::seconds set_aside{30};
};

/// A further node that serves the same index: a host (a bare IPv6 address is
/// put in brackets) and its port, when it has one of its own; else the
/// first node's.
struct Node {
  std::string host;
  std::optional<uint16_t> port;
};

/// How the client proves itself to the server, which servers it trusts and
/// how long it waits. Certificates and host names are always verified over
/// https.
struct ClientOptions {
  /// Basic Authentication, sent with every request; never logged (the trace
  /// shows "Authorization: <redacted>").
  struct Credentials {
    std::string username;
    std::string password;
  };
  std::optional<Credentials> credentials;
  /// A PEM bundle of the certificates to trust; absent: the system's store.
  std::optional<std::string> ca_file;
  Timeouts timeouts;
  /// Nodes tried after the first when it fails (in this order); they must
  /// serve the same index: one SolrCloud collection, or one Solr behind
  /// several names.
  std::vector<Node> other_nodes;
  RetryPolicy retry;
  /// Tie the requests to the stop of a run. Once a stop is requested on
  /// `stop`, no request is sent again and every waiting retry ends at once,
  /// but for a commit, which may still be retried once (so that what was
  /// sent becomes visible); once a stop is requested on `abandon` (the
  /// grace after the stop is over), every request in flight or waiting ends
  /// at once, and any later one as soon as it is made. A request so cut
  /// short fails with its last failure, marked interrupted().
  std::stop_token stop;
  std::stop_token abandon;
};

/// The client handle. Copies share one HTTP engine (one connection cache);
/// all operations may be called from any thread, any number at once.
class Solr {
 public:
  /// "{protocol}://{host}:{port}"; port 8983 and "http" when absent. A bare
  /// IPv6 address as host is put in brackets.
  static tl::expected<Solr, SolrError> create(std::string host, std::optional<uint16_t> port,
                                              std::optional<std::string> protocol,
                                              const ClientOptions& options = {});

  /// The base URL of the first node in serialised form ("http://host:8983/").
  const std::string& base_url() const;

  /// base_url resolved with "solr/{core}/{method}"; the error is the parser's message.
  tl::expected<std::string, std::string> url(std::string_view core, std::string_view method) const;

  tl::expected<SearchResponse, SolrError> search(std::string_view core, uint64_t start,
                                                 const QueryMap& query) const;
  /// The count, sample paths and facet counts of one query (one request).
  tl::expected<Selection, SolrError> select(std::string_view core,
                                            const SelectRequest& request) const;
  /// Starts an update with `body`, a JSON array of documents, and returns at
  /// once; several may be in flight together. Without `commit` the request
  /// carries no commit parameter, and its documents become visible at a
  /// later commit.
  std::future<tl::expected<void, SolrError>> update_json_async(std::string_view core,
                                                               std::string body,
                                                               bool commit = true) const;
  /// What an asynchronous request calls with its outcome, once, on the HTTP
  /// engine's thread (or at once on the caller's when no request could be
  /// formed); it must be quick and must not throw.
  using Completion = std::function<void(tl::expected<void, SolrError>)>;
  /// update_json_async with the outcome handed to `done` instead of a future.
  void update_json_async(std::string_view core, std::string body, bool commit,
                         Completion done) const;
  /// Starts a commit of the core: `{"commit":{}}` to its update handler.
  std::future<tl::expected<void, SolrError>> commit_async(std::string_view core) const;
  /// One page of the documents of `core` that match the query text `q`,
  /// sorted by "file" ascending (the unique key, which cursors need), with
  /// only `fields`, `rows` at most, beginning at `cursor` (kFirstCursor for
  /// the first page, then the page's next_cursor).
  tl::expected<CursorPage, SolrError> read_page(std::string_view core, std::string_view q,
                                                const std::vector<std::string>& fields,
                                                std::string_view cursor, uint64_t rows) const;
  /// Deletes the documents whose unique key is one of `ids`, in one request
  /// ({"delete":[...]}) without a commit: the removal becomes visible at the
  /// next commit.
  tl::expected<void, SolrError> delete_ids(std::string_view core,
                                           const std::vector<std::string>& ids) const;
  /// Makes every change sent so far to `core` visible ({"commit":{}}).
  tl::expected<void, SolrError> commit(std::string_view core) const;
  /// Starts a delete and returns at once; several may be in flight together.
  std::future<tl::expected<void, SolrError>> delete_async(std::string core,
                                                          QueryMap query) const;

 private:
  struct Call;
  struct Nodes;
  Solr(std::shared_ptr<HttpEngine> engine, std::string authorization, Timeouts timeouts,
       std::shared_ptr<Nodes> nodes);
  /// Resolves the URL of the call's handler, logs it, builds the request,
  /// traces it and sends it. `finish` turns the answer into the outcome,
  /// which `done` receives; both run on the engine thread, so they must be
  /// quick (a call that waits at once decodes the answer itself instead).
  /// When no URL can be formed, nothing is sent and `done` gets the error at
  /// once. send() is dispatch() into the returned future.
  template <class Finish, class Done>
  void dispatch(Call call, Finish finish, Done done) const;
  template <class Finish>
  auto send(Call call, Finish finish) const;
  static Call update_call(std::string_view core, std::string body, bool commit);
  static Call delete_call(std::string_view core, const QueryMap& query);
  template <class Outcome>
  struct Attempt;
  template <class Outcome, class Finish>
  static void try_node(std::shared_ptr<Attempt<Outcome>> attempt, const Finish& finish);
  // Sends the attempt again after its failure on `base` for `reason`: at
  // once to another node that is not set aside, else after a wait, to the
  // node chosen then.
  template <class Outcome, class Finish>
  static void retry_later(std::shared_ptr<Attempt<Outcome>> attempt, const Finish& finish,
                          const std::string& base, const std::string& reason, bool timed_out);
  std::shared_ptr<HttpEngine> engine_;
  std::string authorization_;  // the whole "Authorization: Basic ..." line; empty: none
  Timeouts timeouts_;
  std::shared_ptr<Nodes> nodes_;  // every node, the first first; shared by the copies
};

}  // namespace tesmo::solr
