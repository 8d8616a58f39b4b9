#pragma once
// Starts the bundled Solr-compatible test server on a free loopback port for
// the lifetime of the object, and talks to its admin endpoints.
//
// Starting the server costs about a second (a Java process). Where the tests
// of a suite can share one, start it once in SetUpTestSuite() (a static
// std::unique_ptr<SolrServer>) and call clear() / clear_faults() in SetUp().
// CTest runs every test case in a process of its own, so sharing only helps
// when the test binary runs several cases in one process.
//
// All methods may be called from any thread. Failures of the helpers (the
// server cannot be started, an admin request fails) throw std::runtime_error
// with a message that says what went wrong.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "configset.h"

namespace testing_support {

struct SolrServerOptions {
  std::vector<std::string> cores = {"files", "latest"};
  /// The schema every core follows: by default the shipped one, so that the
  /// tests meet what sites deploy (a document with a field it does not know
  /// is refused). None: the server's open schema, which takes any field.
  std::optional<std::string> schema = kShippedSchema;
  /// Catch-all default search field (like Solr's "_text_"); none when absent.
  std::optional<std::string> default_field{};
  /// Log each request line to standard error.
  bool log_requests = false;
  /// How long to wait for the server to report its port.
  std::chrono::seconds start_timeout{60};
  /// Options for the Java virtual machine. The default trades peak speed for
  /// a quicker start; benchmarks that send many documents may pass {} instead.
  std::vector<std::string> java_options = {"-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1"};
  /// Serve https with a self-signed certificate made by keytool at the start,
  /// naming `tls_names` (keytool's SAN syntax) as subject alternative names.
  /// The certificate, in PEM form, is ca_file().
  bool tls = false;
  std::vector<std::string> tls_names = {"dns:localhost", "ip:127.0.0.1"};
  /// "USER:PASSWORD": requests under /solr/ need these Basic Authentication
  /// credentials, and are answered 401 otherwise.
  std::optional<std::string> basic_auth{};
  /// The port to listen on; 0: a free one.
  uint16_t port = 0;
  /// Keep each core's index in a Lucene directory below this one, so that a
  /// server started again on it has what was committed; none: in memory.
  std::optional<std::string> index_dir{};
  /// How long a commit takes to open its searcher; more than two commits at
  /// once of one core are answered 503, as Solr's maxWarmingSearchers does.
  unsigned warming_ms = 0;
};

/// Where a response cut short stops before the server closes the connection.
enum class SolrCut {
  None,          // no cut: the response is sent whole
  Immediately,   // before the first byte
  InStatusLine,  // inside the status line
  InHead,        // after all header lines, before the empty line ending the head
  InBody,        // after the whole head (with Content-Length) and half of the body
};

/// A fault the server injects into the requests to a core. It counts the
/// requests that match `core` and `handler` from the moment it is set,
/// starting at 1, and acts on requests `nth` to `nth + times - 1`.
/// Actions: hold the request until the fault is released; wait `delay_ms`
/// before handling; answer `status` with `body` instead of handling the
/// request (204 sends no body); or handle the request and then cut the
/// response short and close the connection. Several faults may be set at
/// once; delays add up, the first answering fault wins. A fault with a
/// `name` counts the requests it acts on as they arrive and as they are
/// answered, for SolrServer::await_fault().
struct SolrFault {
  std::string core{};     // empty: requests to any core
  std::string handler{};  // "select", "update", "update/json/docs"; empty: any
  int nth = 1;
  int times = 1;  // 0: every request from nth on
  int status = 0;                    // 0: no answer of its own
  std::string body{};                // the answer's body
  std::string content_type{};        // empty: JSON if the body looks like JSON
  /// With `status`: the body is `body` repeated to this many bytes, sent in
  /// chunks as it is made; 0: `body` as it is.
  uint64_t body_bytes = 0;
  int delay_ms = 0;
  SolrCut cut = SolrCut::None;
  std::string name{};  // empty: not counted, released only by clear_faults()
  /// Keep each request waiting, before anything else, until release() of the
  /// fault's name or clear_faults().
  bool hold = false;
};

/// What the faults of one name have acted on since they were set.
struct SolrFaultCounts {
  uint64_t arrived = 0;   // requests that have reached the server (and are in its request log)
  uint64_t answered = 0;  // of those, the ones answered, cut short, or whose client had gone
};

class SolrServer;

/// The "file" values of the documents in the update requests `solr` logged
/// for `core` (latest 10000 requests), sorted; a file sent twice is there twice.
std::vector<std::string> sent_files(const SolrServer& solr, const std::string& core);

/// The fault that answers the first matching request with `status` and `body`
/// instead of handling it.
SolrFault answering(std::string core, std::string handler, int status, std::string body);

/// A request as the server received it (the server keeps the latest 10000,
/// fewer when their bodies exceed 64 MiB together).
struct SolrLoggedRequest {
  std::string method;
  std::string target;        // path and query as sent
  std::string core;          // empty for an unknown core
  std::string handler;       // the path after /solr/{core}/
  std::string content_type;  // empty when none was sent
  std::string body;          // up to 1 MiB of it
  bool body_truncated = false;
};

/// The answer to a request sent with SolrServer::request().
struct HttpReply {
  long status = 0;
  std::string content_type;
  std::string headers;  // the response head as received, status line first
  std::string body;     // decoded from chunks when sent in chunks
};

class TempDir;

class SolrServer {
 public:
  explicit SolrServer(SolrServerOptions options = {});
  /// Stops the server and waits for it to exit.
  ~SolrServer();
  SolrServer(const SolrServer&) = delete;
  SolrServer& operator=(const SolrServer&) = delete;

  uint16_t port() const { return port_; }
  /// "127.0.0.1"
  std::string host() const { return "127.0.0.1"; }
  /// "http://127.0.0.1:{port}", or https with SolrServerOptions::tls.
  std::string base_url() const;
  /// The server's certificate in PEM form (with SolrServerOptions::tls), to
  /// trust as a certificate authority; empty without TLS.
  const std::string& ca_file() const { return ca_file_; }

  /// The "file" values of every committed document in `core`, sorted.
  std::vector<std::string> files(const std::string& core) const;
  /// Adds documents (a JSON object or array, as for update/json/docs) and commits.
  void add_docs(const std::string& core, const std::string& json) const;
  /// Removes every document of `core`.
  void clear(const std::string& core) const;

  void set_fault(const SolrFault& fault) const;
  /// Removes every fault and lets every held request go on.
  void clear_faults() const;
  /// Lets the requests held by the faults named `name` go on; those faults
  /// hold no further request.
  void release(const std::string& name) const;
  /// Blocks until the faults named `name` have seen at least `arrived`
  /// requests arrive and `answered` answered; throws after `timeout`
  /// (under a minute, the bound of every request of these helpers).
  SolrFaultCounts await_fault(const std::string& name, uint64_t arrived, uint64_t answered = 0,
                              std::chrono::seconds timeout = std::chrono::seconds(30)) const;

  /// TCP connections that carried at least one request under /solr/ since the
  /// start. The helpers of this class use only /admin/ and do not count.
  uint64_t connections() const;
  /// Requests received by `core` since the start.
  uint64_t requests(const std::string& core) const;
  /// The latest requests under /solr/, oldest first.
  std::vector<SolrLoggedRequest> request_log() const;
  void clear_request_log() const;

  /// Sends one request to the server, on a connection of its own, and returns
  /// the answer whatever its status. `target` is the path with its query.
  /// With SolrServerOptions::basic_auth the request carries those credentials.
  HttpReply request(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& content_type = "") const;

 private:
  /// request() that throws unless the answer is 200.
  std::string admin(const std::string& method, const std::string& target, const std::string& body = "") const;

  uint16_t port_ = 0;
  std::shared_ptr<TempDir> tls_dir_;  // the keystore and ca_file_
  std::string ca_file_;
  std::string basic_auth_;
  int pid_ = -1;
  int stdin_fd_ = -1;  // closing it also stops the server
};

/// A fault that holds the requests it acts on for as long as the object
/// lives, or until release(): a test that fails half way never leaves a run
/// waiting for an answer. The server must outlive the object. Not copyable.
class HeldRequests {
 public:
  /// Sets `fault` on `solr`, holding, under a name of its own.
  HeldRequests(const SolrServer& solr, SolrFault fault);
  /// Releases the requests; never throws.
  ~HeldRequests();
  HeldRequests(const HeldRequests&) = delete;
  HeldRequests& operator=(const HeldRequests&) = delete;

  /// Blocks until `n` requests are held (or were, if released since).
  void await_arrived(uint64_t n) const;
  /// Lets the held requests go on, and those the fault would hold later.
  void release() const;
  /// release(), then blocks until every request that arrived is answered.
  SolrFaultCounts release_and_await_answers() const;

 private:
  const SolrServer& solr_;
  std::string name_;
};

}  // namespace testing_support
