// What a failed request to Solr says: the error's message, and the reason
// phrases of HTTP status codes.

#include <fmt/format.h>

#include <string>
#include <variant>

#include "solr/solr.h"

namespace tesmo::solr {

namespace {

// The visitor of the cases of a SolrError: one call operator per case.
template <class... Case>
struct Cases : Case... {
  using Case::operator()...;
};
template <class... Case>
Cases(Case...) -> Cases<Case...>;

}  // namespace

namespace {

// A line that says what to change, for the transport failures that a
// setting causes: an untrusted certificate, or a scheme that does not match
// what the server speaks. Empty for the others.
std::string hint(std::string_view detail) {
  if (detail.find("SSL certificate problem") != std::string_view::npos ||
      detail.find("certificate verify failed") != std::string_view::npos) {
    return "\nThe server's certificate does not verify: name the certificate of its authority "
           "in solr.ca_file";
  }
  // Plain http to a port that speaks TLS: the answer is no HTTP at all.
  if (detail.find("Received HTTP/0.9") != std::string_view::npos) {
    return "\nThe server may speak https: set solr.scheme = https";
  }
  // TLS to a port that speaks plain http.
  if (detail.find("wrong version number") != std::string_view::npos) {
    return "\nThe server may speak plain http: set solr.scheme = http";
  }
  return {};
}

}  // namespace

std::string SolrError::message() const {
  return std::visit(
      Cases{
          [](const RequestFailed& e) {
            return "error in request to Solr: " + e.detail + hint(e.detail);
          },
          [](const ParseUrlError& e) { return "invalid url: " + e.detail; },
          [](const ResponseNotOk& e) {
            return fmt::format("Solr returned non-ok status: {}\n{}", status_text(e.status), e.body);
          },
          [](const AccessDenied& e) {
            return fmt::format("Solr returned non-ok status: {}", status_text(e.status));
          },
      },
      reason_);
}

std::string status_text(int status) {
  // The reason phrases of the IANA HTTP status code registry.
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 102: phrase = "Processing"; break;
    case 103: phrase = "Early Hints"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 203: phrase = "Non-Authoritative Information"; break;
    case 204: phrase = "No Content"; break;
    case 205: phrase = "Reset Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 207: phrase = "Multi-Status"; break;
    case 208: phrase = "Already Reported"; break;
    case 226: phrase = "IM Used"; break;
    case 300: phrase = "Multiple Choices"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 305: phrase = "Use Proxy"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 407: phrase = "Proxy Authentication Required"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Content Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 417: phrase = "Expectation Failed"; break;
    case 421: phrase = "Misdirected Request"; break;
    case 422: phrase = "Unprocessable Content"; break;
    case 423: phrase = "Locked"; break;
    case 424: phrase = "Failed Dependency"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 506: phrase = "Variant Also Negotiates"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 508: phrase = "Loop Detected"; break;
    case 510: phrase = "Not Extended"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  return fmt::format("{:03} {}", status, phrase != nullptr ? phrase : "<unknown status code>");
}

}  // namespace tesmo::solr
