// The client of the Solr search service: URLs, requests and their answers.

#include "solr/solr.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <nlohmann/json.hpp>
#include <utility>

#include "curl_handles.h"
#include "http_engine.h"
#include "base/json_writer.h"
#include "solr_detail.h"
#include "base/log.h"
#include "base/text.h"

namespace tesmo::solr {

namespace {

constexpr std::string_view kTarget = "tesmo::solr";

using Params = std::vector<std::pair<std::string_view, std::string_view>>;
using Answer = tl::expected<HttpResponse, SolrError>;

tl::expected<CurlUrl, std::string> parse_url(const std::string& text) {
  CurlUrl url(curl_url());
  if (!url) return tl::unexpected(std::string("out of memory"));
  // Schemes curl cannot speak still form URLs; a request to one fails later.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return tl::unexpected(fmt::format("{}: \"{}\"", curl_url_strerror(rc), text));
  return url;
}

tl::expected<std::string, std::string> serialise(CURLU* url, unsigned flags = 0) {
  char* text = nullptr;
  const CURLUcode rc = curl_url_get(url, CURLUPART_URL, &text, flags);
  const CurlText owner(text);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));
  return std::string(text);
}

// The base URL resolved with "solr/{core}/{method}".
tl::expected<CurlUrl, std::string> resolve(const std::string& base, std::string_view core,
                                           std::string_view method) {
  auto url = parse_url(base);
  if (!url) return url;
  const std::string relative = fmt::format("solr/{}/{}", core, method);
  const CURLUcode rc = curl_url_set(url->get(), CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return tl::unexpected(fmt::format("{}: \"{}\" relative to {}", curl_url_strerror(rc), relative, base));
  }
  return url;
}

// The request URL: the resolved URL with the parameters appended to its query.
tl::expected<std::string, std::string> with_query(CURLU* url, const Params& params) {
  const std::string query = detail::form_urlencoded(params);
  char* existing = nullptr;
  CURLUcode rc = curl_url_get(url, CURLUPART_QUERY, &existing, 0);
  curl_free(existing);
  if (rc == CURLUE_NO_QUERY) {
    // Resolving the reference "?{query}" keeps the encoding as written;
    // setting the query part directly would re-case its %XX escapes.
    const std::string reference = "?" + query;
    rc = curl_url_set(url, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  } else {
    rc = curl_url_set(url, CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY);
  }
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));
  return serialise(url);
}

// RFC 4648 base64 with padding, for the Basic Authentication header.
std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

void trace_response(const HttpResponse& response) {
  TESMO_LOG(log::Level::Trace, kTarget, "received response:\n{}", log::Verbatim{dump_response(response)});
}

// The answer as it came, for decoding on the thread that waits for it.
Answer keep_answer(Answer answer) { return answer; }

// The answer of an exchange, or the transport failure.
Answer answer_of(HttpResult result) {
  if (!result) return tl::unexpected(SolrError::RequestFailed{std::move(result.error().message)});
  return std::move(*result);
}

// 401 and 403 say only that the credentials are missing, wrong or not
// allowed; their bodies (an HTML page, a JSON object) add nothing to that.
bool access_denied(long status) { return status == 401 || status == 403; }

// The error of an answer other than 200, with its body in the character
// set its Content-Type names.
SolrError not_ok(const HttpResponse& answer) {
  const int status = static_cast<int>(answer.status);
  if (access_denied(status)) return SolrError::AccessDenied{status};
  const std::string* content_type = answer.header("Content-Type");
  const std::string charset = content_type != nullptr ? detail::charset_of(*content_type) : "";
  return SolrError::ResponseNotOk{status, detail::decode_text(answer.body, charset)};
}

// Whether `body` is Solr's answer to a request that it carried out: a JSON
// object whose responseHeader.status is 0. A proxy's or a login page's 200
// is not, and neither is a JSON answer of anything else.
bool solr_accepted(const std::string& body) {
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return false;
  const auto header = value.find("responseHeader");
  if (header == value.end() || !header->is_object()) return false;
  const auto status = header->find("status");
  return status != header->end() && status->is_number_integer() && *status == 0;
}

// What came back instead of Solr's answer: its status, its content type and
// the first bytes of its body, escaped.
std::string not_solr(const HttpResponse& answer) {
  constexpr std::size_t kShown = 64;
  const std::string& body = answer.body;
  std::size_t shown = std::min(body.size(), kShown);
  // Cut at a character boundary: a split character would show as bytes.
  for (int back = 0; back < 3 && shown < body.size() && shown > 0 &&
                     (static_cast<unsigned char>(body[shown]) & 0xC0) == 0x80;
       ++back) {
    --shown;
  }
  const std::string* type = answer.header("Content-Type");
  return fmt::format(
      "the answer from url ({}) is not a Solr response: {} with {}, {}", answer.url,
      status_text(static_cast<int>(answer.status)),
      type != nullptr ? "Content-Type " + *type : std::string("no Content-Type"),
      body.empty() ? std::string("and an empty body")
                   : fmt::format("{} bytes beginning {}{}", body.size(),
                                 text::debug_quoted(std::string_view(body).substr(0, shown)),
                                 shown < body.size() ? " ..." : ""));
}

// The outcome of an update, a delete or a commit: done only when Solr says so.
tl::expected<void, SolrError> update_outcome(Answer answer) {
  if (!answer) return tl::unexpected(std::move(answer.error()));
  trace_response(*answer);
  if (answer->status != 200) return tl::unexpected(not_ok(*answer));
  if (!solr_accepted(answer->body)) return tl::unexpected(SolrError::RequestFailed{not_solr(*answer)});
  return {};
}

// The failed answer of a request that a stop cut short, as the error it
// ends with: its last failure, marked interrupted.
Answer given_up(Answer answer) {
  SolrError error = answer ? not_ok(*answer) : std::move(answer.error());
  error.set_interrupted();
  return tl::unexpected(std::move(error));
}

// An HTML page for a 404 is the servlet container's answer for a core it
// does not have (Solr itself answers JSON); the page names neither the core
// nor what to change. Such an answer becomes the error that says so, which
// every kind of request then returns as it is.
void explain_unknown_core(Answer& answer, std::string_view core, std::string_view base_url) {
  if (!answer || answer->status != 404) return;
  const std::string* type = answer->header("Content-Type");
  const bool html = (type != nullptr && type->find("text/html") != std::string::npos) ||
                    answer->body.starts_with("<");
  if (!html) return;
  trace_response(*answer);
  answer = tl::unexpected(SolrError(SolrError::ResponseNotOk{
      404, fmt::format("Solr has no core '{}' at {}", core, base_url)}));
}

// The error of a search answer other than 200. Solr's error answers are
// JSON objects, not strings; saying so, with the start of the body, lets
// Solr's own message reach the user.
SolrError search_failure(int status, const std::string& body) {
  if (access_denied(status)) return SolrError::AccessDenied{status};
  std::string problem;
  try {
    auto value = nlohmann::json::parse(body.begin(), body.end());
    if (value.is_string()) return SolrError::ResponseNotOk{status, value.get<std::string>()};
    problem = "expected a JSON string";
    // Solr's error object: {"responseHeader":{...},"error":{"msg":"...",...}}
    const auto error = value.find("error");
    if (value.is_object() && error != value.end() && error->is_object()) {
      const auto msg = error->find("msg");
      if (msg != error->end() && msg->is_string()) {
        problem = fmt::format("expected a JSON string, found Solr's error object with the message: {}",
                              msg->get<std::string>());
      }
    }
  } catch (const nlohmann::json::exception& error) {
    problem = fmt::format("expected a JSON string: {}", detail::json_error_text(error.what()));
  }
  return SolrError::RequestFailed{
      fmt::format("error decoding the body of a {} answer: {} (the body begins: {})",
                  status_text(status), problem, detail::body_preview(body))};
}

// The outcome of a search: the body of a 200 answer as `decode` reads it.
template <class Decode>
auto decode_answer(Answer answer, Decode decode)
    -> tl::expected<typename std::invoke_result_t<Decode, const std::string&>::value_type, SolrError> {
  if (!answer) return tl::unexpected(std::move(answer.error()));
  trace_response(*answer);
  const int status = static_cast<int>(answer->status);
  if (status != 200) return tl::unexpected(search_failure(status, answer->body));
  auto decoded = decode(answer->body);
  if (!decoded) return tl::unexpected(SolrError::RequestFailed{std::move(decoded.error())});
  return std::move(*decoded);
}

}  // namespace

namespace detail {

std::string delete_body(const QueryMap& query) {
  std::string body = R"({"delete":{"query":)";
  json::append_string(body, build_query_str(query));
  body += "}}";
  return body;
}

}  // namespace detail

// One request to a handler of a core.
struct Solr::Call {
  std::string_view core;
  std::string_view handler;  // resolved as "solr/{core}/{handler}"
  std::string_view action;   // the log's "sending {action} request to {url}"
  Params params;             // appended to the URL's query; none: the URL as resolved
  std::optional<std::string> json;  // POSTed as application/json; none: a GET
  // A commit: after a stop it may still be retried once, so that what was
  // sent becomes visible.
  bool commit = false;
};

// The nodes of one client and what its requests learnt of them.
struct Solr::Nodes {
  Nodes(std::vector<std::string> b, RetryPolicy r, std::stop_token s)
      : bases(std::move(b)), retry(r), stop(std::move(s)), aside_until(bases.size()), rng(std::random_device{}()) {}

  const std::vector<std::string> bases;  // serialised base URLs, the first node first
  const RetryPolicy retry;
  const std::stop_token stop;  // ClientOptions::stop
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> aside_until;  // guarded by mutex
  std::mt19937 rng;                                                // guarded by mutex

  // The first node in order that is not set aside, other than `avoid`
  // (where there is another); when all are, the one whose set-aside ends
  // first, so that a run is never held on the node that failed last.
  std::size_t pick(std::optional<std::size_t> avoid) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    std::optional<std::size_t> soonest;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      if (i == avoid && bases.size() > 1) continue;
      if (aside_until[i] <= now) return i;
      if (!soonest || aside_until[i] < aside_until[*soonest]) soonest = i;
    }
    return soonest.value_or(0);
  }
  // The first node in order that is not set aside, other than `other_than`.
  std::optional<std::size_t> free_node(std::size_t other_than) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < bases.size(); ++i) {
      if (i != other_than && aside_until[i] <= now) return i;
    }
    return std::nullopt;
  }
  void set_aside(std::size_t node) {
    std::lock_guard lock(mutex);
    aside_until[node] = std::chrono::steady_clock::now() + retry.set_aside;
  }
  const std::stop_token& stop_token() const { return stop; }
  // How long the `retry`-th retry waits (1 for the first).
  std::chrono::milliseconds backoff(unsigned retry_number) {
    using std::chrono::milliseconds;
    milliseconds wait = retry.first_wait;
    for (unsigned i = 1; i < retry_number && wait < retry.longest_wait; ++i) wait *= 2;
    wait = std::min<milliseconds>(wait, retry.longest_wait);
    std::lock_guard lock(mutex);
    std::uniform_int_distribution<long> jitter(0, wait.count() / 2);
    return wait + milliseconds(jitter(rng));
  }
};

// One request across its attempts: what is sent again, and where.
template <class Outcome>
struct Solr::Attempt {
  // Not owned: the engine goes with the last handle, and a request still in
  // flight then fails; a completion must never own the engine whose thread
  // runs it.
  std::weak_ptr<HttpEngine> engine;
  std::shared_ptr<Nodes> nodes;
  std::string core;
  std::string handler;
  std::string action;
  std::vector<std::pair<std::string, std::string>> params;
  std::shared_ptr<const std::string> json;  // null: a GET
  std::string authorization;
  Timeouts timeouts;
  std::function<void(Outcome)> done;
  std::optional<Answer> last;  // the answer of the last failed attempt, while a retry waits
  unsigned made = 0;     // attempts sent so far
  std::size_t node = 0;  // where the next one goes
  bool commit = false;   // may be retried once after a stop
  bool retried_after_stop = false;
};

namespace {

// Why an exchange may succeed when tried again, or nothing: a node that
// refused or dropped the connection or did not answer in time, or a proxy or
// a busy node that answered 502, 503 or 504. A 4xx answer, a certificate
// that does not verify and an answer that does not parse are final.
std::optional<std::string> transient_reason(const HttpResult& result, bool& timed_out) {
  timed_out = false;
  if (!result) {
    using Kind = HttpFailure::Kind;
    switch (result.error().kind) {
      case Kind::Refused:
      case Kind::Dropped:
        return result.error().message;
      case Kind::TimedOut:
        timed_out = true;
        return result.error().message;
      case Kind::Tls:
      case Kind::TooLarge:
      case Kind::Cancelled:
      case Kind::Other:
        return std::nullopt;
    }
    return std::nullopt;
  }
  if (result->status == 502 || result->status == 503 || result->status == 504) {
    return result->status_line.empty() ? fmt::format("HTTP {}", result->status)
                                       : result->status_line;
  }
  return std::nullopt;
}

}  // namespace

template <class Outcome, class Finish>
void Solr::try_node(std::shared_ptr<Attempt<Outcome>> attempt, const Finish& finish) {
  const auto fail = [&](std::string detail) {
    attempt->done(Outcome(tl::unexpected(SolrError::ParseUrlError{std::move(detail)})));
  };
  const std::string& base = attempt->nodes->bases[attempt->node];
  auto url = resolve(base, attempt->core, attempt->handler);
  if (!url) return fail(std::move(url.error()));
  auto resolved = serialise(url->get());
  if (!resolved) return fail(std::move(resolved.error()));
  TESMO_LOG(log::Level::Debug, kTarget, "sending {} request to {}", attempt->action, *resolved);

  HttpRequest request;
  if (attempt->params.empty()) {
    request.url = std::move(*resolved);
  } else {
    Params params;
    for (const auto& [key, value] : attempt->params) params.emplace_back(key, value);
    auto with_params = with_query(url->get(), params);
    if (!with_params) return fail(std::move(with_params.error()));
    request.url = std::move(*with_params);
  }
  if (attempt->json) {
    request.method = "POST";
    // An empty "Expect:" keeps curl from waiting for "100 Continue" before
    // sending large bodies.
    request.headers = {"Content-Type: application/json", "Expect:"};
    request.shared_body = attempt->json;
  }
  if (!attempt->authorization.empty()) request.headers.push_back(attempt->authorization);
  request.connect_timeout = attempt->timeouts.connect;
  request.idle_timeout = attempt->timeouts.idle;
  request.max_answer_bytes = kMaxAnswerBytes;
  TESMO_LOG(log::Level::Trace, kTarget, "sending request:\n{}", log::Verbatim{dump_request(request)});
  ++attempt->made;

  auto on_result = [attempt, finish, base](HttpResult result) {
    // Whatever goes wrong in here (memory, a decoder that throws) is the
    // request's failure: the caller waits for exactly one outcome.
    std::optional<Outcome> outcome;
    try {
      Nodes& nodes = *attempt->nodes;
      bool timed_out = false;
      const std::optional<std::string> reason = transient_reason(result, timed_out);
      if (reason) nodes.set_aside(attempt->node);
      // Sending a request again never changes what it does: updates
      // overwrite the documents of the same paths (the unique key), deletes
      // and commits and searches repeat, so a retried batch can neither
      // duplicate nor lose a document. Whether it is retried depends only on
      // why it failed. A timeout is retried only on another node: on the
      // same one it would cost the same wait again.
      bool retry = reason && attempt->made <= nodes.retry.retries &&
                   !(timed_out && nodes.bases.size() == 1);
      // After a stop nothing is sent again, but for one retry of a commit,
      // which makes visible what was sent.
      bool stopped = !result && result.error().kind == HttpFailure::Kind::Cancelled;
      if (retry && nodes.stop_token().stop_requested()) {
        if (attempt->commit && !attempt->retried_after_stop) {
          attempt->retried_after_stop = true;
        } else {
          retry = false;
          stopped = true;
        }
      }
      Answer answer = answer_of(std::move(result));
      explain_unknown_core(answer, attempt->core, base);
      if (retry) {
        // What the request fails with should the wait be cut short.
        attempt->last.emplace(std::move(answer));
        retry_later(attempt, finish, base, *reason, timed_out);
        return;
      }
      outcome.emplace(finish(stopped ? given_up(std::move(answer)) : std::move(answer)));
    } catch (const std::exception& e) {
      outcome.emplace(tl::unexpected(SolrError::RequestFailed{e.what()}));
    } catch (...) {
      outcome.emplace(tl::unexpected(SolrError::RequestFailed{"unknown error"}));
    }
    attempt->done(std::move(*outcome));
  };
  const std::shared_ptr<HttpEngine> engine = attempt->engine.lock();
  if (!engine) {
    // The last handle went while the request waited for its retry.
    attempt->done(attempt->last ? finish(std::move(*attempt->last))
                                : Outcome(tl::unexpected(SolrError::RequestFailed{fmt::format(
                                      "error sending request for url ({}): the HTTP client was "
                                      "shut down",
                                      request.url)})));
    return;
  }
  engine->submit(std::move(request), std::move(on_result));
}

template <class Outcome, class Finish>
void Solr::retry_later(std::shared_ptr<Attempt<Outcome>> attempt, const Finish& finish,
                       const std::string& base, const std::string& reason, bool timed_out) {
  Nodes& nodes = *attempt->nodes;
  const std::size_t failed_node = attempt->node;
  const auto warn = [&](std::string_view how) {
    TESMO_LOG(log::Level::Warn, kTarget, "{} request to {} failed: {}; retrying {} (attempt {} of {})",
              attempt->action, base, reason, how, attempt->made + 1, nodes.retry.retries + 1);
  };
  // Another node that is not set aside takes the request at once.
  if (const std::optional<std::size_t> other = nodes.free_node(failed_node)) {
    warn("on " + nodes.bases[*other]);
    attempt->node = *other;
    try_node(attempt, finish);
    return;
  }
  const std::chrono::milliseconds wait = nodes.backoff(attempt->made);
  warn(fmt::format("in {:.1f} s", static_cast<double>(wait.count()) / 1000));
  const std::shared_ptr<HttpEngine> engine = attempt->engine.lock();
  if (!engine) {
    attempt->done(finish(std::move(*attempt->last)));
    return;
  }
  // The node is chosen once the wait is over, when it is known which nodes
  // are still set aside. A stop ends the wait at once, but a commit's, which
  // only the end of the stop's grace ends.
  const std::optional<std::size_t> avoid =
      timed_out ? std::optional<std::size_t>(failed_node) : std::nullopt;
  engine->call_at(
      std::chrono::steady_clock::now() + wait, attempt->commit ? std::stop_token{} : nodes.stop_token(),
      [attempt, finish, avoid](std::optional<HttpFailure> ended_early) {
        try {
          if (ended_early) {
            Answer last = std::move(*attempt->last);
            const bool stopped = ended_early->kind == HttpFailure::Kind::Cancelled;
            attempt->done(finish(stopped ? given_up(std::move(last)) : std::move(last)));
            return;
          }
          // A commit whose wait outlasted a stop: this attempt is its one
          // retry after it.
          if (attempt->nodes->stop_token().stop_requested()) attempt->retried_after_stop = true;
          attempt->node = attempt->nodes->pick(avoid);
          try_node(attempt, finish);
        } catch (const std::exception& e) {
          attempt->done(Outcome(tl::unexpected(SolrError::RequestFailed{e.what()})));
        } catch (...) {
          attempt->done(Outcome(tl::unexpected(SolrError::RequestFailed{"unknown error"})));
        }
      });
}

template <class Finish, class Done>
void Solr::dispatch(Call call, Finish finish, Done done) const {
  using Outcome = std::invoke_result_t<Finish, Answer>;
  auto attempt = std::make_shared<Attempt<Outcome>>();
  attempt->engine = engine_;
  attempt->nodes = nodes_;
  attempt->core = std::string(call.core);
  attempt->handler = std::string(call.handler);
  attempt->action = std::string(call.action);
  for (const auto& [key, value] : call.params) attempt->params.emplace_back(key, value);
  if (call.json) attempt->json = std::make_shared<const std::string>(std::move(*call.json));
  attempt->authorization = authorization_;
  attempt->timeouts = timeouts_;
  attempt->commit = call.commit;
  attempt->done = std::move(done);
  attempt->node = nodes_->pick(std::nullopt);
  try_node(attempt, finish);
}

template <class Finish>
auto Solr::send(Call call, Finish finish) const {
  using Outcome = std::invoke_result_t<Finish, Answer>;
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  dispatch(std::move(call), std::move(finish),
           [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  return future;
}

Solr::Solr(std::shared_ptr<HttpEngine> engine, std::string authorization, Timeouts timeouts,
           std::shared_ptr<Nodes> nodes)
    : engine_(std::move(engine)),
      authorization_(std::move(authorization)),
      timeouts_(timeouts),
      nodes_(std::move(nodes)) {}

namespace {

// "{protocol}://{host}:{port}" in serialised form, the scheme's default port
// left out; a bare IPv6 address is put in brackets.
tl::expected<std::string, SolrError> base_url_of(std::string host, uint16_t port,
                                                 const std::string& protocol) {
  // Only an IPv6 address holds a colon, and in a URL it stands in brackets.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  auto url = parse_url(fmt::format("{}://{}:{}", protocol, host, port));
  if (!url) return tl::unexpected(SolrError::ParseUrlError{std::move(url.error())});
  auto base = serialise(url->get(), CURLU_NO_DEFAULT_PORT);
  if (!base) return tl::unexpected(SolrError::ParseUrlError{std::move(base.error())});
  return std::move(*base);
}

}  // namespace

tl::expected<Solr, SolrError> Solr::create(std::string host, std::optional<uint16_t> port,
                                           std::optional<std::string> protocol,
                                           const ClientOptions& options) {
  const std::string scheme = protocol.value_or("http");
  const uint16_t first_port = port.value_or(kDefaultPort);
  auto base = base_url_of(std::move(host), first_port, scheme);
  if (!base) return tl::unexpected(std::move(base.error()));
  std::vector<std::string> bases = {std::move(*base)};
  for (const Node& node : options.other_nodes) {
    auto other = base_url_of(node.host, node.port.value_or(first_port), scheme);
    if (!other) return tl::unexpected(std::move(other.error()));
    bases.push_back(std::move(*other));
  }
  std::string authorization;
  if (options.credentials) {
    authorization = "Authorization: Basic " + base64(options.credentials->username + ":" +
                                                     options.credentials->password);
  }
  try {
    auto engine = std::make_shared<HttpEngine>(options.ca_file);
    engine->abandon_on(options.abandon);
    return Solr(std::move(engine), std::move(authorization), options.timeouts,
                std::make_shared<Nodes>(std::move(bases), options.retry, options.stop));
  } catch (const std::exception& error) {
    return tl::unexpected(SolrError::RequestFailed{error.what()});
  }
}

const std::string& Solr::base_url() const { return nodes_->bases.front(); }

tl::expected<std::string, std::string> Solr::url(std::string_view core,
                                                 std::string_view method) const {
  auto url = resolve(base_url(), core, method);
  if (!url) return tl::unexpected(std::move(url.error()));
  return serialise(url->get());
}

tl::expected<SearchResponse, SolrError> Solr::search(std::string_view core, uint64_t start,
                                                     const QueryMap& query) const {
  const std::string q = build_query_str(query);
  const std::string start_text = std::to_string(start);
  Call call{.core = core,
            .handler = "select",
            .action = "search",
            .params = {{"wt", "json"}, {"q", q}, {"start", start_text}}};
  return decode_answer(send(std::move(call), keep_answer).get(), decode_search_response);
}

tl::expected<Selection, SolrError> Solr::select(std::string_view core,
                                                const SelectRequest& request) const {
  const std::string rows_text = std::to_string(request.rows);
  const std::string limit_text = std::to_string(request.facet_limit);
  Params params{{"wt", "json"}, {"q", request.q}, {"rows", rows_text}, {"fl", "file"}};
  if (request.sort_by_file) params.emplace_back("sort", "file asc");
  if (request.facet_field) {
    params.emplace_back("facet", "true");
    params.emplace_back("facet.field", *request.facet_field);
    params.emplace_back("facet.limit", limit_text);
    params.emplace_back("facet.mincount", "1");
  }
  Call call{.core = core, .handler = "select", .action = "search", .params = std::move(params)};
  // A refusal keeps its status and body (a 400 of a schema that cannot facet
  // or sort is told apart from a failure of Solr by its caller).
  Answer answer = send(std::move(call), keep_answer).get();
  if (answer && answer->status != 200) return tl::unexpected(update_outcome(std::move(answer)).error());
  return decode_answer(std::move(answer), [&request](const std::string& body) {
    return decode_selection(body, request.facet_field);
  });
}

Solr::Call Solr::update_call(std::string_view core, std::string body, bool commit) {
  return Call{.core = core,
              .handler = "update/json/docs",
              .action = "update",
              .params = commit ? Params{{"overwrite", "true"}, {"commit", "true"}}
                               : Params{{"overwrite", "true"}},
              .json = std::move(body)};
}

std::future<tl::expected<void, SolrError>> Solr::update_json_async(std::string_view core,
                                                                   std::string body,
                                                                   bool commit) const {
  return send(update_call(core, std::move(body), commit), update_outcome);
}

void Solr::update_json_async(std::string_view core, std::string body, bool commit,
                             Completion done) const {
  dispatch(update_call(core, std::move(body), commit), update_outcome, std::move(done));
}

std::future<tl::expected<void, SolrError>> Solr::commit_async(std::string_view core) const {
  return send(Call{.core = core,
                   .handler = "update",
                   .action = "commit",
                   .json = R"({"commit":{}})",
                   .commit = true},
              update_outcome);
}

std::future<tl::expected<void, SolrError>> Solr::delete_async(std::string core,
                                                              QueryMap query) const {
  return send(delete_call(core, query), update_outcome);
}

Solr::Call Solr::delete_call(std::string_view core, const QueryMap& query) {
  return Call{.core = core,
              .handler = "update",
              .action = "delete",
              .params = {{"overwrite", "true"}, {"commit", "true"}},
              .json = detail::delete_body(query)};
}

tl::expected<CursorPage, SolrError> Solr::read_page(std::string_view core, std::string_view q,
                                                    const std::vector<std::string>& fields,
                                                    std::string_view cursor, uint64_t rows) const {
  std::string fl;
  for (const std::string& field : fields) {
    if (!fl.empty()) fl += ',';
    fl += field;
  }
  const std::string rows_text = std::to_string(rows);
  Call call{.core = core,
            .handler = "select",
            .action = "search",
            .params = {{"wt", "json"},
                       {"q", q},
                       {"fl", fl},
                       {"sort", "file asc"},
                       {"rows", rows_text},
                       {"cursorMark", cursor}}};
  return decode_answer(send(std::move(call), keep_answer).get(),
                       [&fields](const std::string& body) { return decode_cursor_page(body, fields); });
}

tl::expected<void, SolrError> Solr::delete_ids(std::string_view core,
                                               const std::vector<std::string>& ids) const {
  std::size_t size = 16;
  for (const std::string& id : ids) size += id.size() + 3;
  std::string body;
  body.reserve(size);
  body += R"({"delete":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) body += ',';
    json::append_string(body, ids[i]);
  }
  body += "]}";
  return update_outcome(
      send(Call{.core = core, .handler = "update", .action = "update", .json = std::move(body)},
           keep_answer)
          .get());
}

tl::expected<void, SolrError> Solr::commit(std::string_view core) const {
  return update_outcome(
      send(Call{.core = core,
                .handler = "update",
                .action = "update",
                .json = R"({"commit":{}})",
                .commit = true},
           keep_answer)
          .get());
}

}  // namespace tesmo::solr
