#include "http_engine.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <pthread.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/log.h"
#include "base/text.h"
#include "solr/solr.h"

namespace tesmo::solr {

namespace {

constexpr long kMaxIdleConnections = 64;

// curl_global_init is not thread-safe and must run once per process before
// any other curl call; the matching cleanup is left to process exit, since
// other engines may still exist while one goes.
void global_init() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    throw std::runtime_error(fmt::format("curl_global_init failed: {}", curl_easy_strerror(rc)));
  }
}

// "setting the curl option CAINFO: <curl's error text>"
std::string option_error(CURLoption option, CURLcode rc) {
  const curl_easyoption* known = curl_easy_option_by_id(option);
  return fmt::format("setting the curl option {}: {}",
                     known != nullptr ? std::string(known->name) : std::to_string(option),
                     curl_easy_strerror(rc));
}

}  // namespace

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equals_ignoring_ascii_case(key, name)) return &value;
  }
  return nullptr;
}

std::string dump_request(const HttpRequest& request) {
  std::string out = fmt::format("method: {}\nurl: {}\nheaders:", request.method, request.url);
  for (const auto& line : request.headers) {
    // "Name:" with nothing after it only switches off a header curl would add.
    const auto colon = line.find(':');
    if (colon != std::string::npos && text::trim_ascii_space(std::string_view(line).substr(colon + 1)).empty()) {
      continue;
    }
    out += "\n    ";
    if (colon != std::string::npos && text::equals_ignoring_ascii_case(text::trim_ascii_space(std::string_view(line).substr(0, colon)),
                                              "Authorization")) {
      out += line.substr(0, colon);
      out += ": <redacted>";
      continue;
    }
    out += line;
  }
  return out;
}

std::string dump_response(const HttpResponse& response) {
  std::string out = fmt::format("url: {}\nstatus: {}\nheaders:", response.url,
                                status_text(static_cast<int>(response.status)));
  for (const auto& [name, value] : response.headers) {
    out += fmt::format("\n    {}: {}", name, value);
  }
  return out;
}

struct HttpEngine::Transfer {
  HttpRequest request;
  std::function<void(HttpResult)> done;
  // The header list outlives the easy handle that points to it.
  CurlSlist header_list;
  CurlEasy easy;
  HttpResponse response;
  // Set once the blank line ending the head of a final (non-1xx) answer arrived.
  bool final_head_complete = false;
  char error[CURL_ERROR_SIZE] = {};
  // Silence tracking, on the engine thread: set once the connection is
  // established (or reused); the byte counts last seen and when they last
  // changed; whether the transfer was aborted for silence.
  bool connected = false;
  curl_off_t sent = 0;
  curl_off_t received = 0;
  std::chrono::steady_clock::time_point last_activity{};
  bool idle_expired = false;
  // Set when the answer was cut off for exceeding request.max_answer_bytes.
  bool too_large = false;

  Transfer(HttpRequest r, std::function<void(HttpResult)> d)
      : request(std::move(r)), done(std::move(d)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Collects the status line and the header fields. Interim answers (such
  // as 100 Continue) start a new status line, which discards their fields.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    self->last_activity = std::chrono::steady_clock::now();
    const std::string_view line = text::trim_ascii_space(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
      self->response.status_line = std::string(line);
      self->response.headers.clear();
      self->final_head_complete = false;
    } else if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(self->easy.get(), CURLINFO_RESPONSE_CODE, &status);
      self->final_head_complete = status >= 200;
      // An answer that says it is too large ends before its body comes.
      if (self->final_head_complete && self->announced_too_large()) {
        self->too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      self->response.headers.emplace_back(std::string(text::trim_ascii_space(line.substr(0, colon))),
                                          std::string(text::trim_ascii_space(line.substr(colon + 1))));
    }
    return length;
  }

  // Called once the connection is ready, just before the request is sent.
  static int on_connected(void* user, char*, char*, int, int) {
    auto* self = static_cast<Transfer*>(user);
    self->connected = true;
    self->last_activity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
  }

  // Called by every curl_multi_perform for every transfer, whether data
  // moved or not: any change of the byte counts is activity (as is every
  // piece of the answer's head and body, which on_header and on_body note,
  // since the counts leave the head out), and a connected transfer that has
  // been silent for idle_timeout is aborted.
  // curl's own low-speed limit is not used: it averages over its window and
  // would also cut a slow trickle.
  static int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t,
                         curl_off_t sent) {
    auto* self = static_cast<Transfer*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (sent != self->sent || received != self->received) {
      self->sent = sent;
      self->received = received;
      self->last_activity = now;
      return 0;
    }
    if (self->connected && self->idle_timeout_reached(now)) {
      self->idle_expired = true;
      return 1;  // aborts the transfer with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
  }

  bool idle_timeout_reached(std::chrono::steady_clock::time_point now) const {
    return request.idle_timeout.count() > 0 && now - last_activity >= request.idle_timeout;
  }

  // Whether the head's Content-Length exceeds the bound of the request.
  bool announced_too_large() const {
    if (request.max_answer_bytes == 0) return false;
    const std::string* length = response.header("Content-Length");
    if (length == nullptr || length->empty()) return false;
    const std::size_t bound = request.max_answer_bytes;
    std::size_t value = 0;
    for (const char c : *length) {
      if (c < '0' || c > '9') return false;  // not a length: curl decides
      const auto digit = static_cast<std::size_t>(c - '0');
      if (value > bound / 10 || digit > bound - value * 10) return true;
      value = value * 10 + digit;
    }
    return false;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const size_t length = size * count;
    self->last_activity = std::chrono::steady_clock::now();
    const std::size_t bound = self->request.max_answer_bytes;
    if (bound != 0 && length > bound - std::min(bound, self->response.body.size())) {
      self->too_large = true;
      return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    self->response.body.append(data, length);
    return length;
  }

  // Returns an error text if the easy handle cannot be set up.
  std::string setup(const std::optional<std::string>& ca_file) {
    easy.reset(curl_easy_init());
    if (!easy) return "curl_easy_init failed";
    for (const auto& line : request.headers) {
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (next == nullptr) return "out of memory building the request headers";
      static_cast<void>(header_list.release());  // the list goes on as `next`
      header_list.reset(next);
    }
    // Sets the options in order; the first that fails is the error, and no
    // later one is set.
    std::string problem;
    const auto set = [&](CURLoption option, auto value) {
      if (!problem.empty()) return;
      const CURLcode rc = curl_easy_setopt(easy.get(), option, value);
      if (rc != CURLE_OK) problem = option_error(option, rc);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PRIVATE, this);
    set(CURLOPT_ERRORBUFFER, error);
    // Several threads use curl in this process; signals must stay out of it.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set(CURLOPT_WRITEDATA, this);
    // Certificates and host names are always verified. That is curl's
    // default; it is set here so that nothing rests on a default.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file) set(CURLOPT_CAINFO, ca_file->c_str());
    if (request.method == "POST") {
      set(CURLOPT_POST, 1L);
      const std::string& body = request.shared_body ? *request.shared_body : request.body;
      set(CURLOPT_POSTFIELDS, body.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (request.method == "GET") {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (header_list) set(CURLOPT_HTTPHEADER, header_list.get());
    if (request.connect_timeout.count() > 0) {
      set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
    }
    set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
    set(CURLOPT_PREREQDATA, this);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    return problem;
  }

  // What kind of failure `code` is, for a caller that decides on a retry.
  HttpFailure::Kind failure_kind(CURLcode code) const {
    using Kind = HttpFailure::Kind;
    if (too_large) return Kind::TooLarge;
    if (idle_expired || code == CURLE_OPERATION_TIMEDOUT) return Kind::TimedOut;
    switch (code) {
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return Kind::Refused;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return Kind::Dropped;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
        return Kind::Tls;
      default:
        return Kind::Other;
    }
  }

  HttpFailure failure(CURLcode code) const { return HttpFailure{failure_text(code), failure_kind(code)}; }

  // Ends the transfer before or without an exchange, for `problem`.
  void fail(std::string_view problem) {
    done(tl::unexpected(
        HttpFailure{fmt::format("error sending request for url ({}): {}", request.url, problem)}));
  }

  std::string failure_text(CURLcode code) const {
    if (too_large) {
      return fmt::format("error reading response from url ({}): the answer is larger than {} bytes",
                         request.url, request.max_answer_bytes);
    }
    if (idle_expired) {
      return fmt::format("timed out after {} s without data", request.idle_timeout.count());
    }
    if (code == CURLE_OPERATION_TIMEDOUT && !connected && request.connect_timeout.count() > 0) {
      return fmt::format("timed out after {} s connecting", request.connect_timeout.count());
    }
    const std::string_view reason = error[0] != '\0' ? std::string_view(error)
                                                     : std::string_view(curl_easy_strerror(code));
    if (!response.status_line.empty()) {
      return fmt::format("error reading response from url ({}): {}", request.url, reason);
    }
    return fmt::format("error sending request for url ({}): {}", request.url, reason);
  }
};

// A timer of call_at(). Its stop callback wakes the engine, so that a
// cancelled wait ends at once.
struct HttpEngine::Timer {
  std::chrono::steady_clock::time_point when;
  std::stop_token cancel;
  Alarm alarm;
  std::optional<std::stop_callback<std::function<void()>>> wake_on_cancel;
};

HttpEngine::HttpEngine(std::optional<std::string> ca_file) : ca_file_(std::move(ca_file)) {
  global_init();
  multi_.reset(curl_multi_init());
  if (!multi_) throw std::runtime_error("curl_multi_init failed");
  // Keep the connections of a burst of concurrent batches for reuse instead
  // of closing all but a few once the burst is over.
  const CURLMcode rc = curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
  if (rc != CURLM_OK) {
    throw std::runtime_error(
        fmt::format("setting the curl option MAXCONNECTS: {}", curl_multi_strerror(rc)));
  }
  thread_ = std::thread([this] { run(); });
}

HttpEngine::~HttpEngine() {
  wake_on_abandon_.reset();
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
}

void HttpEngine::wake() {
  // Without the wake-up the engine still looks at its queue when its sleep
  // ends (at most ten seconds), so a failed one delays and loses nothing.
  const CURLMcode rc = curl_multi_wakeup(multi_.get());
  if (rc != CURLM_OK) {
    TESMO_LOG(log::Level::Debug, "tesmo::solr", "waking the HTTP engine failed: {}",
              curl_multi_strerror(rc));
  }
}

void HttpEngine::submit(HttpRequest request, std::function<void(HttpResult)> done) {
  auto transfer = std::make_unique<Transfer>(std::move(request), std::move(done));
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(transfer));
  }
  wake();
}

std::future<HttpResult> HttpEngine::submit(HttpRequest request) {
  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto future = promise->get_future();
  submit(std::move(request), [promise](HttpResult result) { promise->set_value(std::move(result)); });
  return future;
}

void HttpEngine::start_transfer(std::unique_ptr<Transfer> transfer) {
  std::string problem = transfer->setup(ca_file_);
  if (problem.empty()) {
    const CURLMcode rc = curl_multi_add_handle(multi_.get(), transfer->easy.get());
    if (rc == CURLM_OK) {
      active_.push_back(std::move(transfer));
      return;
    }
    problem = curl_multi_strerror(rc);
  }
  transfer->fail(problem);
}

void HttpEngine::finish_transfer(CURL* easy, CURLcode code) {
  const auto it = std::find_if(active_.begin(), active_.end(),
                               [easy](const auto& t) { return t->easy.get() == easy; });
  if (it == active_.end()) return;
  std::unique_ptr<Transfer> transfer = std::move(*it);
  active_.erase(it);
  curl_multi_remove_handle(multi_.get(), transfer->easy.get());

  HttpResponse& response = transfer->response;
  curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  // An answer counts only when it arrived whole: a body cut off after its
  // head is a dropped connection, whatever the status said.
  if (code != CURLE_OK) {
    transfer->done(tl::unexpected(transfer->failure(code)));
    return;
  }
  const char* effective = nullptr;
  curl_easy_getinfo(transfer->easy.get(), CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective != nullptr ? effective : transfer->request.url;
  transfer->done(std::move(response));
}

int HttpEngine::poll_timeout_ms() const {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  milliseconds wait(10'000);
  for (const auto& transfer : active_) {
    if (!transfer->connected || transfer->request.idle_timeout.count() == 0) continue;
    const auto deadline = transfer->last_activity + transfer->request.idle_timeout;
    // Rounded up, so that the transfer is checked once its time is over.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now);
    wait = std::clamp(left, milliseconds(0), wait);
  }
  return static_cast<int>(wait.count());
}

void HttpEngine::run() {
  // A write to a connection the server has closed must fail with EPIPE, not
  // kill the process; the signal raised by it goes to this thread only.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  CURLM* multi = multi_.get();
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<std::unique_ptr<Timer>> timers;
    bool stop = false;
    bool abandoned = false;
    std::optional<std::chrono::milliseconds> next_due;
    {
      std::lock_guard lock(queue_mutex_);
      incoming.swap(queue_);
      stop = stopping_;
      abandoned = abandoned_;
      if (stop) timers.swap(timers_);
    }
    if (stop) {
      // Only reached when the last handle is gone; whoever still waits on a
      // transfer learns that it was abandoned.
      constexpr std::string_view kShutDown = "the HTTP client was shut down";
      for (auto& transfer : incoming) transfer->fail(kShutDown);
      fail_active(std::string(kShutDown));
      for (auto& timer : timers) {
        timer->wake_on_cancel.reset();
        timer->alarm(HttpFailure{std::string(kShutDown), HttpFailure::Kind::Other});
      }
      return;
    }
    if (abandoned) {
      abandon_all(incoming);
    } else {
      next_due = ring_due();
    }
    for (auto& transfer : incoming) start_transfer(std::move(transfer));

    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (performed != CURLM_OK) {
      // The multi handle cannot drive its transfers any more; they fail now
      // instead of waiting for answers that will never be read.
      fail_active(fmt::format("driving the transfers: {}", curl_multi_strerror(performed)));
      continue;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        finish_transfer(message->easy_handle, message->data.result);
      }
    }
    // Sleeps until a socket is ready, curl's own timer expires, a silent
    // transfer reaches its idle timeout, or submit() or the destructor calls
    // curl_multi_wakeup.
    int timeout = poll_timeout_ms();
    if (next_due) timeout = std::min(timeout, static_cast<int>(next_due->count()));
    const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, timeout, nullptr);
    if (polled != CURLM_OK) {
      fail_active(fmt::format("waiting for the transfers: {}", curl_multi_strerror(polled)));
    }
  }
}

void HttpEngine::call_at(std::chrono::steady_clock::time_point when, std::stop_token cancel,
                         Alarm alarm) {
  auto timer = std::make_unique<Timer>();
  timer->when = when;
  timer->cancel = cancel;
  timer->alarm = std::move(alarm);
  {
    std::lock_guard lock(queue_mutex_);
    timers_.push_back(std::move(timer));
    // Registered under the lock, before the engine can take it: its callback
    // only wakes the engine, which then finds the cancelled wait.
    timers_.back()->wake_on_cancel.emplace(cancel, [this] { wake(); });
  }
  wake();
}

void HttpEngine::abandon_on(std::stop_token abandon) {
  wake_on_abandon_.emplace(std::move(abandon), [this] {
    {
      std::lock_guard lock(queue_mutex_);
      abandoned_ = true;
    }
    wake();
  });
}

std::optional<std::chrono::milliseconds> HttpEngine::ring_due() {
  using std::chrono::milliseconds;
  std::vector<std::unique_ptr<Timer>> due;
  std::optional<milliseconds> next;
  {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(queue_mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      Timer& timer = **it;
      if (timer.cancel.stop_requested() || timer.when <= now) {
        due.push_back(std::move(*it));
        it = timers_.erase(it);
      } else {
        const auto left = std::chrono::ceil<milliseconds>(timer.when - now);
        next = next ? std::min(*next, left) : left;
        ++it;
      }
    }
  }
  // Outside the lock: the alarms may submit, or set timers again.
  for (auto& timer : due) {
    timer->wake_on_cancel.reset();
    if (timer->cancel.stop_requested()) {
      timer->alarm(HttpFailure{"the wait was cancelled", HttpFailure::Kind::Cancelled});
    } else {
      timer->alarm(std::nullopt);
    }
  }
  return next;
}

void HttpEngine::abandon_all(std::vector<std::unique_ptr<Transfer>>& incoming) {
  const auto given_up = [](const Transfer& transfer) {
    return HttpFailure{fmt::format("request for url ({}) given up: the run was stopped",
                                   transfer.request.url),
                       HttpFailure::Kind::Cancelled};
  };
  std::vector<std::unique_ptr<Transfer>> ended = std::move(active_);
  active_.clear();
  for (auto& transfer : ended) curl_multi_remove_handle(multi_.get(), transfer->easy.get());
  for (auto& transfer : incoming) ended.push_back(std::move(transfer));
  incoming.clear();
  std::vector<std::unique_ptr<Timer>> timers;
  {
    std::lock_guard lock(queue_mutex_);
    timers.swap(timers_);
  }
  // Outside the lock: what the callbacks submit comes back here next time.
  for (auto& transfer : ended) transfer->done(tl::unexpected(given_up(*transfer)));
  for (auto& timer : timers) {
    timer->wake_on_cancel.reset();
    timer->alarm(HttpFailure{"the run was stopped", HttpFailure::Kind::Cancelled});
  }
}

void HttpEngine::fail_active(const std::string& problem) {
  std::vector<std::unique_ptr<Transfer>> failed = std::move(active_);
  active_.clear();
  for (auto& transfer : failed) {
    curl_multi_remove_handle(multi_.get(), transfer->easy.get());
    transfer->fail(problem);
  }
}

}  // namespace tesmo::solr
