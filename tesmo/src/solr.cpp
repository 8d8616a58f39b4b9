// The client of the Solr search service: URLs, requests and their answers.

#include "tesmo/solr.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "http_engine.h"
#include "solr_detail.h"
#include "tesmo/log.h"

namespace tesmo::solr {

namespace {

constexpr std::string_view kTarget = "tesmo::solr";
constexpr uint16_t kDefaultPort = 8983;

// Owner of a parsed URL.
struct UrlDeleter {
  // unique_ptr calls this for non-null handles only, so the functions below free the URL on every
  // return path without extra code.
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// On a curl failure the error holds curl's text and the quoted input, ready to be wrapped by
// url_error.
tl::expected<UrlHandle, std::string> parse_url(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url) return tl::unexpected(std::string("out of memory"));
  // Schemes curl cannot speak still form URLs; a request to one fails later.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return tl::unexpected(fmt::format("{}: \"{}\"", curl_url_strerror(rc), text));
  return url;
}

// curl allocates the text, so it is copied into a std::string and released with curl_free. `flags`
// goes straight to curl_url_get; create uses it to leave out a default port.
tl::expected<std::string, std::string> serialise(CURLU* url, unsigned flags = 0) {
  char* text = nullptr;
  const CURLUcode rc = curl_url_get(url, CURLUPART_URL, &text, flags);
  if (rc != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(rc)));
  std::string result(text);
  curl_free(text);
  return result;
}

// The base URL resolved with "solr/{core}/{method}".
tl::expected<UrlHandle, std::string> resolve(const std::string& base, std::string_view core,
                                             std::string_view method) {
  // The handle parsed from `base` is changed in place. Setting a relative reference follows the
  // usual URL rules, so the last path segment of the base is replaced: core `films` and method
  // `select` turn the path / into /solr/films/select, and /a/b into /a/solr/films/select.
  auto url = parse_url(base);
  if (!url) return url;
  const std::string relative = fmt::format("solr/{}/{}", core, method);
  const CURLUcode rc = curl_url_set(url->get(), CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return tl::unexpected(fmt::format("{}: \"{}\" relative to {}", curl_url_strerror(rc), relative, base));
  }
  return url;
}

SolrError url_error(std::string detail) {
  SolrError error;
  error.kind = SolrError::Kind::ParseUrlError;
  error.detail = std::move(detail);
  return error;
}

using Params = std::vector<std::pair<std::string_view, std::string_view>>;

// The request URL: the resolved URL with the parameters appended to its query.
tl::expected<std::string, SolrError> with_query(CURLU* url, const Params& params) {
  // This call changes `url`, so callers log it beforehand and use each handle once. The parameters
  // are string views, and the text behind them must live until it is encoded here.
  const std::string query = detail::form_urlencoded(params);
  char* existing = nullptr;
  // Only the return code matters: it tells whether the URL has a query already. Without one
  // `existing` stays null, which curl_free accepts.
  CURLUcode rc = curl_url_get(url, CURLUPART_QUERY, &existing, 0);
  curl_free(existing);
  if (rc == CURLUE_NO_QUERY) {
    // Resolving the reference "?{query}" keeps the encoding as written;
    // setting the query part directly would re-case its %XX escapes.
    const std::string reference = "?" + query;
    rc = curl_url_set(url, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  } else {
    // CURLU_APPENDQUERY joins the new text to the present query with an ampersand instead of
    // replacing it.
    rc = curl_url_set(url, CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY);
  }
  if (rc != CURLUE_OK) {
    return tl::unexpected(url_error(curl_url_strerror(rc)));
  }
  auto text = serialise(url);
  if (!text) return tl::unexpected(url_error(text.error()));
  // The error types of `text` and of the result differ, so value and error are passed on
  // separately.
  return std::move(*text);
}

// RequestFailed covers more than transport errors: it is also used when an answer cannot be
// decoded and when the HTTP engine cannot be set up.
SolrError request_failed(std::string detail) {
  SolrError error;
  error.kind = SolrError::Kind::RequestFailed;
  error.detail = std::move(detail);
  return error;
}

// 401 and 403 say only that the credentials are missing, wrong or not
// allowed; their bodies (an HTML page, a JSON object) add nothing to that.
bool access_denied(long status) { return status == 401 || status == 403; }

// Keeps the status, so that a caller can still tell 401 from 403.
SolrError denied(int status) {
  SolrError error;
  error.kind = SolrError::Kind::AccessDenied;
  error.status = status;
  return error;
}

// RFC 4648 base64 with padding, for the Basic Authentication header.
std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top. The cast
    // through unsigned char keeps bytes from 0x80 up from being sign-extended over the other bits.
    // `a:b` is 0x613A62, giving the indexes 24, 19, 41 and 34 and thus `YTpi`.
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left. They fill the top of the number, with zero bits below, and `=`
  // stands for each missing byte: a lone `M` (77) gives the indexes 19 and 16, so `TQ==`.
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

// `authorization` is a whole header line built in create; empty means that the client has no
// credentials. It is appended, so this must run after post_json has assigned the header list.
void authorize(HttpRequest& request, const std::string& authorization) {
  if (!authorization.empty()) request.headers.push_back(authorization);
}

SolrError not_ok(int status, std::string body) {
  SolrError error;
  error.kind = SolrError::Kind::ResponseNotOk;
  error.status = status;
  error.body = std::move(body);
  return error;
}

// Sets limits for connecting and for idling, but none for the total time of a transfer.
void limit(HttpRequest& request, const Timeouts& timeouts) {
  request.connect_timeout = timeouts.connect;
  request.idle_timeout = timeouts.idle;
}

void trace_request(const HttpRequest& request) {
  TESMO_LOG(log::Level::Trace, kTarget, "sending request:\n{}", dump_request(request));
}

void trace_response(const HttpResponse& response) {
  TESMO_LOG(log::Level::Trace, kTarget, "received response:\n{}", dump_response(response));
}

// Updates, deletes and commits start from this request; authorize and limit still have to be
// applied before it is submitted.
HttpRequest post_json(std::string url, std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  // An empty "Expect:" keeps curl from waiting for "100 Continue" before
  // sending large bodies.
  request.headers = {"Content-Type: application/json", "Expect:"};
  request.body = std::move(body);
  // finish_update judges a 200 answer by its status alone, so that body need not be kept.
  request.discard_ok_body = true;
  return request;
}

// The outcome of an update or a delete.
tl::expected<void, SolrError> finish_update(HttpResult result) {
  // The outcomes are told apart in order: no answer at all is RequestFailed, 401 or 403 is
  // AccessDenied, and whatever else is not 200 is ResponseNotOk, other 2xx codes included.
  if (!result) return tl::unexpected(request_failed(std::move(result.error())));
  trace_response(*result);
  if (result->status == 200) return {};
  if (access_denied(result->status)) return tl::unexpected(denied(static_cast<int>(result->status)));
  // The error body is decoded by the charset its Content-Type declares; without that header
  // decode_text gets an empty charset.
  const std::string* content_type = result->header("Content-Type");
  const std::string charset = content_type != nullptr ? detail::charset_of(*content_type) : "";
  return tl::unexpected(
      not_ok(static_cast<int>(result->status), detail::decode_text(result->body, charset)));
}

// The error of a search answer other than 200. Solr's error answers are
// JSON objects, not strings; saying so, with the start of the body, lets
// Solr's own message reach the user.
SolrError search_failure(int status, const std::string& body) {
  if (access_denied(status)) return denied(status);
  std::string problem;
  try {
    // A body that is itself a JSON string is taken as the message and becomes ResponseNotOk. Other
    // bodies end in RequestFailed, with `problem` telling what was found instead.
    auto value = nlohmann::json::parse(body.begin(), body.end());
    if (value.is_string()) return not_ok(status, value.get<std::string>());
    problem = "expected a JSON string";
    // Solr's error object: {"responseHeader":{...},"error":{"msg":"...",...}}
    const auto error = value.find("error");
    // find returns end() for a value that is not an object, so the lookup may come before the
    // is_object test. An error object without a string `msg` keeps the general text.
    if (value.is_object() && error != value.end() && error->is_object()) {
      const auto msg = error->find("msg");
      if (msg != error->end() && msg->is_string()) {
        problem = fmt::format("expected a JSON string, found Solr's error object with the message: {}",
                              msg->get<std::string>());
      }
    }
  } catch (const nlohmann::json::exception& error) {
    // The library's text starts with an identifier such as [json.exception.parse_error.101];
    // cutting up to and including `] ` leaves the readable part. `text` is a view into the
    // exception, so it must be used inside this handler.
    std::string_view text = error.what();
    if (const auto end = text.find("] "); text.starts_with("[json.") && end != text.npos) {
      text.remove_prefix(end + 2);
    }
    problem = fmt::format("expected a JSON string: {}", text);
  }
  return request_failed(fmt::format("error decoding the body of a {} answer: {} (the body begins: {})",
                                    status_text(status), problem, detail::body_preview(body)));
}

tl::expected<SearchResponse, SolrError> finish_search(HttpResult result) {
  if (!result) return tl::unexpected(request_failed(std::move(result.error())));
  trace_response(*result);
  const int status = static_cast<int>(result->status);
  // The status comes first because error bodies have another shape, which search_failure reads. A
  // 200 answer can still fail below, when its body cannot be decoded.
  if (status != 200) return tl::unexpected(search_failure(status, result->body));
  auto decoded = decode_search_response(result->body);
  if (!decoded) return tl::unexpected(request_failed(std::move(decoded.error())));
  return std::move(*decoded);
}

}  // namespace

namespace detail {

std::string delete_body(const QueryMap& query) {
  std::string body = R"({"delete":{"query":)";
  // The query goes in as a JSON string, so quotes and backslashes in it are escaped and cannot end
  // the string early.
  append_json_string(body, build_query_str(query));
  body += "}}";
  return body;
}

}  // namespace detail

void append_json_string(std::string& out, std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += '"';
  // Start of the run of characters not yet copied. Runs are copied whole when an escape or the end
  // is reached: for `a"b` the `a` is copied at i = 1, followed by the escaped quote, and
  // plain_from = 2 leaves `b` for the append after the loop.
  size_t plain_from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A signed char from 0x80 up would be negative and pass for a control character. As unsigned,
    // the bytes of multi-byte UTF-8 go through unchanged; whether they are well formed is not
    // checked here.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Only values below 0x20 get here, so two hex digits after the zeros are enough: 0x1F ends
        // in `1f`.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(plain_from));
  out += '"';
}

std::string documents_to_json(const std::vector<Document>& docs) {
  // An estimate that saves reallocations: 2 for the brackets, 3 per document for braces and comma,
  // 6 per field for four quotes, colon and comma. Escapes can exceed it, and the string then grows
  // by itself.
  size_t size = 2;
  for (const auto& doc : docs) {
    size += 3;
    for (const auto& [key, value] : doc) size += key.size() + value.size() + 6;
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < docs.size(); ++i) {
    if (i != 0) out += ',';
    out += '{';
    bool first = true;
    for (const auto& [key, value] : docs[i]) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_json_string(out, value);
    }
    out += '}';
  }
  out += ']';
  return out;
}

Solr::Solr(std::shared_ptr<HttpEngine> engine, std::string base_url, std::string authorization,
           Timeouts timeouts)
    : engine_(std::move(engine)),
      base_url_(std::move(base_url)),
      authorization_(std::move(authorization)),
      timeouts_(timeouts) {}

// Unusable URL parts come back as ParseUrlError and a failed engine set-up as RequestFailed. No
// request is submitted here, so wrong credentials show only with the first one.
tl::expected<Solr, SolrError> Solr::create(std::string host, std::optional<uint16_t> port,
                                           std::optional<std::string> protocol,
                                           const ClientOptions& options) {
  // Only an IPv6 address holds a colon, and in a URL it stands in brackets.
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  // The host `::1` alone gives the scheme http, the host [::1] and port 8983. The default port
  // does not depend on the protocol, so https without a port uses 8983 too.
  const std::string text =
      fmt::format("{}://{}:{}", protocol.value_or("http"), host, port.value_or(kDefaultPort));
  auto url = parse_url(text);
  if (!url) return tl::unexpected(url_error(std::move(url.error())));
  // The serialised form leaves out a port that is the scheme's default.
  auto base = serialise(url->get(), CURLU_NO_DEFAULT_PORT);
  if (!base) return tl::unexpected(url_error(std::move(base.error())));
  std::string authorization;
  if (options.credentials) {
    authorization = "Authorization: Basic " + base64(options.credentials->username + ":" +
                                                     options.credentials->password);
  }
  try {
    return Solr(std::make_shared<HttpEngine>(options.ca_file), std::move(*base),
                std::move(authorization), options.timeouts);
  } catch (const std::exception& error) {
    // Exceptions from building the engine become an error value, so callers have one way to learn
    // of a failure.
    return tl::unexpected(request_failed(error.what()));
  }
}

tl::expected<std::string, std::string> Solr::url(std::string_view core,
                                                 std::string_view method) const {
  auto url = resolve(base_url_, core, method);
  if (!url) return tl::unexpected(std::move(url.error()));
  return serialise(url->get());
}

tl::expected<SearchResponse, SolrError> Solr::search(std::string_view core, uint64_t start,
                                                     const QueryMap& query) const {
  auto url = resolve(base_url_, core, "select");
  if (!url) return tl::unexpected(url_error(std::move(url.error())));
  // Logged before with_query changes the handle, so the line shows the URL without its parameters.
  // A serialise error is only blanked here; with_query serialises again and returns its own error.
  TESMO_LOG(log::Level::Debug, kTarget, "sending search request to {}", serialise(url->get()).value_or(""));

  const std::string q = build_query_str(query);
  const std::string start_text = std::to_string(start);
  // The parameter list only views `q` and `start_text`, so both must stay alive through this call.
  auto request_url = with_query(url->get(), {{"wt", "json"}, {"q", q}, {"start", start_text}});
  if (!request_url) return tl::unexpected(std::move(request_url.error()));
  HttpRequest request;
  request.url = std::move(*request_url);
  authorize(request, authorization_);
  limit(request, timeouts_);
  trace_request(request);
  // get() blocks the calling thread until the engine delivers the result.
  return finish_search(engine_->submit(std::move(request)).get());
}

tl::expected<void, SolrError> Solr::update(std::string_view core,
                                           const std::vector<Document>& docs) const {
  auto url = resolve(base_url_, core, "update/json/docs");
  if (!url) return tl::unexpected(url_error(std::move(url.error())));
  TESMO_LOG(log::Level::Debug, kTarget, "sending update request to {}", serialise(url->get()).value_or(""));
  // The commit travels with the documents, so each call costs one commit however few it carries.
  // An empty list is still sent, as `[]`.
  auto request_url = with_query(url->get(), {{"overwrite", "true"}, {"commit", "true"}});
  if (!request_url) return tl::unexpected(std::move(request_url.error()));
  HttpRequest request = post_json(std::move(*request_url), documents_to_json(docs));
  authorize(request, authorization_);
  limit(request, timeouts_);
  trace_request(request);
  return finish_update(engine_->submit(std::move(request)).get());
}

tl::expected<void, SolrError> Solr::update_json(std::string_view core, std::string body) const {
  // Waits for the asynchronous form, whose `commit` argument is left to its default. `body` is
  // sent as given, with no check that it is JSON.
  return update_json_async(core, std::move(body)).get();
}

namespace {

// A future that already holds `error`.
std::future<tl::expected<void, SolrError>> failed(SolrError error) {
  std::promise<tl::expected<void, SolrError>> promise;
  // The shared state is ready before the promise is destroyed, so the future keeps the error and
  // its get() returns at once.
  promise.set_value(tl::unexpected(std::move(error)));
  return promise.get_future();
}

// Submits an update or delete request; the answer is handled on the engine
// thread, which then fulfils the future.
std::future<tl::expected<void, SolrError>> submit_update(HttpEngine& engine, HttpRequest request) {
  // This function returns before the answer comes, so the promise lives on the heap and the
  // callback's shared_ptr keeps it alive until then.
  auto promise = std::make_shared<std::promise<tl::expected<void, SolrError>>>();
  auto future = promise->get_future();
  engine.submit(std::move(request), [promise](HttpResult result) {
    try {
      promise->set_value(finish_update(std::move(result)));
    } catch (...) {
      // Hands the exception to whoever waits on the future instead of letting it leave the
      // callback.
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

}  // namespace

std::future<tl::expected<void, SolrError>> Solr::update_json_async(std::string_view core,
                                                                   std::string body,
                                                                   bool commit) const {
  // Errors met before submission come back as a future that is already ready, so callers look for
  // them in the same place as for HTTP failures.
  auto url = resolve(base_url_, core, "update/json/docs");
  if (!url) return failed(url_error(std::move(url.error())));
  TESMO_LOG(log::Level::Debug, kTarget, "sending update request to {}", serialise(url->get()).value_or(""));
  // Without `commit` the documents are sent but left for a later commit, such as one by
  // commit_async; several batches can then share it.
  const Params params = commit ? Params{{"overwrite", "true"}, {"commit", "true"}}
                               : Params{{"overwrite", "true"}};
  auto request_url = with_query(url->get(), params);
  if (!request_url) return failed(std::move(request_url.error()));
  HttpRequest request = post_json(std::move(*request_url), std::move(body));
  authorize(request, authorization_);
  limit(request, timeouts_);
  trace_request(request);
  return submit_update(*engine_, std::move(request));
}

// The commit is a JSON command in the body, so the URL needs no parameters and with_query is left
// out. This method does not wait for updates still under way; a caller that needs them covered
// waits on their futures first.
std::future<tl::expected<void, SolrError>> Solr::commit_async(std::string_view core) const {
  auto url = resolve(base_url_, core, "update");
  if (!url) return failed(url_error(std::move(url.error())));
  auto text = serialise(url->get());
  if (!text) return failed(url_error(std::move(text.error())));
  TESMO_LOG(log::Level::Debug, kTarget, "sending commit request to {}", *text);
  HttpRequest request = post_json(std::move(*text), R"({"commit":{}})");
  authorize(request, authorization_);
  limit(request, timeouts_);
  trace_request(request);
  return submit_update(*engine_, std::move(request));
}

namespace {

// Builds the delete request, logging on the calling thread.
tl::expected<HttpRequest, SolrError> delete_request(const std::string& base,
                                                    const std::string& authorization,
                                                    const Timeouts& timeouts,
                                                    std::string_view core, const QueryMap& query) {
  // Serves both the blocking and the asynchronous delete, which differ in how they wait for the
  // answer. The query goes in the body, while `commit` goes in the URL, so the delete needs no
  // separate commit.
  auto url = resolve(base, core, "update");
  if (!url) return tl::unexpected(url_error(std::move(url.error())));
  TESMO_LOG(log::Level::Debug, kTarget, "sending delete request to {}", serialise(url->get()).value_or(""));
  auto request_url = with_query(url->get(), {{"overwrite", "true"}, {"commit", "true"}});
  if (!request_url) return tl::unexpected(std::move(request_url.error()));
  HttpRequest request = post_json(std::move(*request_url), detail::delete_body(query));
  authorize(request, authorization);
  limit(request, timeouts);
  trace_request(request);
  return request;
}

}  // namespace

tl::expected<void, SolrError> Solr::delete_by_query(std::string_view core, const QueryMap& query) const {
  auto request = delete_request(base_url_, authorization_, timeouts_, core, query);
  if (!request) return tl::unexpected(std::move(request.error()));
  return finish_update(engine_->submit(std::move(*request)).get());
}

std::future<tl::expected<void, SolrError>> Solr::delete_async(std::string core,
                                                              QueryMap query) const {
  // `core` and `query` are turned into request text before this method returns, so nothing refers
  // to them while the request is under way.
  auto request = delete_request(base_url_, authorization_, timeouts_, core, query);
  if (!request) return failed(std::move(request.error()));
  return submit_update(*engine_, std::move(*request));
}

// Reads one page of a Solr cursor walk. Solr starts such a walk with the cursor `*`; each later
// call passes the cursor returned with the page before, and the query must stay the same
// throughout.
tl::expected<CursorPage, SolrError> Solr::read_page(std::string_view core, std::string_view q,
                                                    const std::vector<std::string>& fields,
                                                    std::string_view cursor, uint64_t rows) const {
  auto url = resolve(base_url_, core, "select");
  if (!url) return tl::unexpected(url_error(std::move(url.error())));
  TESMO_LOG(log::Level::Debug, kTarget, "sending search request to {}", serialise(url->get()).value_or(""));
  // The fields `file` and `text` become `file,text`. The same list goes to decode_cursor_page, so
  // the decoder knows which fields were asked for.
  std::string fl;
  for (const std::string& field : fields) {
    if (!fl.empty()) fl += ',';
    fl += field;
  }
  const std::string rows_text = std::to_string(rows);
  // Solr accepts cursorMark only with a sort that includes the core's unique key, so the sort on
  // `file` relies on that being the key. The `start` parameter that search uses cannot be combined
  // with a cursor.
  auto request_url = with_query(url->get(), {{"wt", "json"},
                                             {"q", q},
                                             {"fl", fl},
                                             {"sort", "file asc"},
                                             {"rows", rows_text},
                                             {"cursorMark", cursor}});
  if (!request_url) return tl::unexpected(std::move(request_url.error()));
  HttpRequest request;
  request.url = std::move(*request_url);
  authorize(request, authorization_);
  limit(request, timeouts_);
  trace_request(request);
  HttpResult result = engine_->submit(std::move(request)).get();
  // These steps repeat finish_search with another decoder; a change to the error handling there
  // belongs here as well.
  if (!result) return tl::unexpected(request_failed(std::move(result.error())));
  trace_response(*result);
  const int status = static_cast<int>(result->status);
  if (status != 200) return tl::unexpected(search_failure(status, result->body));
  auto page = decode_cursor_page(result->body, fields);
  if (!page) return tl::unexpected(request_failed(std::move(page.error())));
  return std::move(*page);
}

namespace {

// A command to the update handler of `core`, with no commit of its own.
tl::expected<void, SolrError> send_command(HttpEngine& engine, const std::string& base,
                                           const std::string& authorization,
                                           const Timeouts& timeouts, std::string_view core,
                                           std::string body) {
  auto url = resolve(base, core, "update");
  if (!url) return tl::unexpected(url_error(std::move(url.error())));
  TESMO_LOG(log::Level::Debug, kTarget, "sending update request to {}", serialise(url->get()).value_or(""));
  // Serialised again because here, unlike in the log line, a failure has to end the call.
  auto text = serialise(url->get());
  if (!text) return tl::unexpected(url_error(std::move(text.error())));
  HttpRequest request = post_json(std::move(*text), std::move(body));
  authorize(request, authorization);
  limit(request, timeouts);
  trace_request(request);
  return finish_update(engine.submit(std::move(request)).get());
}

}  // namespace

tl::expected<void, SolrError> Solr::delete_ids(std::string_view core,
                                               const std::vector<std::string>& ids) const {
  // The 13 fixed characters fit in 16, and each id adds two quotes and a comma. Ids that need
  // escapes only make the string grow.
  std::size_t size = 16;
  for (const std::string& id : ids) size += id.size() + 3;
  std::string body;
  body.reserve(size);
  // The ids `a` and `b` give {"delete":["a","b"]}, and an empty list still sends a command. The
  // request has no commit, so searches see the deletions only after a later one.
  body += R"({"delete":[)";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) body += ',';
    append_json_string(body, ids[i]);
  }
  body += "]}";
  return send_command(*engine_, base_url_, authorization_, timeouts_, core, std::move(body));
}

tl::expected<void, SolrError> Solr::commit(std::string_view core) const {
  // The blocking counterpart of commit_async, with the same body. It can end a run of delete_ids
  // calls or of updates sent with `commit` false.
  return send_command(*engine_, base_url_, authorization_, timeouts_, core, R"({"commit":{}})");
}

}  // namespace tesmo::solr
