#pragma once
// The HTTP engine behind every copy of a Solr handle: one curl multi handle,
// driven by one thread of its own, which keeps the connection cache.
//
// libcurl cannot share a connection cache between threads, so all transfers
// run on the engine thread: any thread submits a request and receives the
// outcome through a callback (or a future), and any number of requests may be
// in flight at once. Consecutive requests to one server reuse an idle
// connection.

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "curl_handles.h"

namespace tesmo::solr {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // absolute, with its query already in place
  /// Header lines such as "Content-Type: application/json".
  std::vector<std::string> headers;
  std::string body;  // sent only with POST
  /// Sent instead of `body` when set: a body kept for a retry is shared by
  /// its attempts rather than copied for each.
  std::shared_ptr<const std::string> shared_body;
  /// Fail with a failure of the kind TooLarge as soon as the answer's body
  /// is known to exceed this many bytes (by its Content-Length, or while it
  /// arrives), instead of holding it; zero: no bound.
  std::size_t max_answer_bytes = 0;
  /// Fail with "timed out after {n} s connecting" when the connection is not
  /// established in this time; zero: curl's default.
  std::chrono::seconds connect_timeout{0};
  /// Fail with "timed out after {n} s without data" when, once connected, no
  /// byte has been sent or received for this long; zero: wait forever.
  std::chrono::seconds idle_timeout{0};
};

struct HttpResponse {
  std::string url;  // the URL that answered
  long status = 0;
  std::string status_line;  // e.g. "HTTP/1.1 200 OK", without the line end
  /// Header fields of the final answer, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The value of the first header field named `name` (case-insensitive),
  /// or nullptr.
  const std::string* header(std::string_view name) const;
};

/// A transport failure: the message names the URL and curl's own error text.
struct HttpFailure {
  enum class Kind {
    Refused,    // no connection could be made (refused, unreachable, unresolved)
    Dropped,    // the connection was reset or closed before the answer was complete
    TimedOut,   // connecting or waiting for data took too long
    Tls,        // the TLS handshake or the certificate's verification failed
    TooLarge,   // the answer exceeded the request's max_answer_bytes
    Cancelled,  // given up on request: a wait that was cancelled, or abandon_on()
    Other,      // anything else (a refused option, the client shutting down)
  };
  std::string message;
  Kind kind = Kind::Other;
};
using HttpResult = tl::expected<HttpResponse, HttpFailure>;

/// Multi-line dumps for the trace log. The value of an "Authorization"
/// header is never shown: it appears as "Authorization: <redacted>".
std::string dump_request(const HttpRequest& request);
std::string dump_response(const HttpResponse& response);

/// Thread-safety: submit() may be called from any thread at once. The
/// destructor stops and joins the engine thread; transfers still in flight
/// then fail with a transport error. The destructor must not run on the
/// engine thread (a completion callback must not own the engine).
class HttpEngine {
 public:
  /// `ca_file`: a PEM bundle of the certificates to trust for https instead
  /// of the system's store. Peer certificates and host names are always
  /// verified.
  explicit HttpEngine(std::optional<std::string> ca_file = std::nullopt);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  /// Queues the request; `done` runs once, on the engine thread, with the
  /// outcome. It must not block for long: other transfers wait meanwhile.
  void submit(HttpRequest request, std::function<void(HttpResult)> done);

  /// Queues the request and returns the future outcome.
  std::future<HttpResult> submit(HttpRequest request);

  /// What a timer of call_at() is called with: nothing when its time came,
  /// else why it ended early.
  using Alarm = std::function<void(std::optional<HttpFailure> ended_early)>;

  /// Calls `alarm` once, on the engine thread, at `when` (so that what it
  /// does is decided then, not now). A stop request on `cancel` before then
  /// calls it at once with a failure of the kind Cancelled; so does
  /// abandon_on()'s, and the engine's shutdown with one of the kind Other.
  void call_at(std::chrono::steady_clock::time_point when, std::stop_token cancel, Alarm alarm);

  /// Once a stop is requested on `abandon`, every transfer in flight or
  /// queued, and every one submitted afterwards, fails at once with a
  /// failure of the kind Cancelled, and every timer of call_at() ends
  /// early. Call once, before the requests that it should end.
  void abandon_on(std::stop_token abandon);

 private:
  struct Transfer;
  void run();
  void start_transfer(std::unique_ptr<Transfer> transfer);
  void finish_transfer(CURL* easy, CURLcode code);
  // How long the engine may sleep before a silent transfer must be checked.
  int poll_timeout_ms() const;
  // Ends every active transfer with `problem` (the multi handle failed).
  void fail_active(const std::string& problem);
  // Calls the timers that are due and those whose wait was cancelled; the
  // time until the next one is due.
  std::optional<std::chrono::milliseconds> ring_due();
  // Ends every transfer and timer at once (after abandon_on()'s stop).
  void abandon_all(std::vector<std::unique_ptr<Transfer>>& incoming);
  // Interrupts the engine's sleep, so that it looks at its queue.
  void wake();

  const std::optional<std::string> ca_file_;
  CurlMulti multi_;  // used only by the engine thread after construction
  std::mutex queue_mutex_;
  std::vector<std::unique_ptr<Transfer>> queue_;  // guarded by queue_mutex_
  // Timers waiting for their time; guarded by queue_mutex_.
  struct Timer;
  std::vector<std::unique_ptr<Timer>> timers_;
  bool stopping_ = false;                         // guarded by queue_mutex_
  bool abandoned_ = false;                        // guarded by queue_mutex_
  // Transfers added to the multi handle; touched only by the engine thread.
  std::vector<std::unique_ptr<Transfer>> active_;
  std::thread thread_;
  // Wakes the engine when abandon_on()'s stop is requested. Last, so that
  // it is gone before anything it touches.
  std::optional<std::stop_callback<std::function<void()>>> wake_on_abandon_;
};

}  // namespace tesmo::solr
