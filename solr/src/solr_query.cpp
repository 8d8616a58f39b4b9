// Query texts: escaping for Solr's standard query parser, the "key:value"
// lines of a query map, and application/x-www-form-urlencoded parameters.

#include <unicode/uchar.h>

#include <cstddef>
#include <string>

#include "solr_detail.h"
#include "solr/solr.h"
#include "base/text.h"

namespace tesmo::solr {

namespace {

bool is_form_safe(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string escape_query(std::string_view term) {
  constexpr std::string_view kSpecial = "!\"&()*+-/:?[\\]^{|}~";
  std::string out;
  out.reserve(term.size() + term.size() / 4);
  std::size_t pos = 0;
  while (pos < term.size()) {
    std::size_t length = 0;
    const char32_t c = text::decode_utf8(term, pos, length);
    // A space ends a term in Solr's standard query parser, so every white
    // space character is escaped as well as the syntax characters. Bytes
    // that are no UTF-8 are copied as they are.
    if (c != text::kInvalidUtf8 &&
        ((c < 0x80 && kSpecial.find(static_cast<char>(c)) != std::string_view::npos) ||
         u_isUWhiteSpace(static_cast<UChar32>(c)))) {
      out += '\\';
    }
    out.append(term.substr(pos, length));
    pos += length;
  }
  return out;
}

std::string build_query_str(const QueryMap& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    out += key;
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}

namespace detail {

std::string form_urlencoded(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  const auto append = [&out, kHex](std::string_view text) {
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_form_safe(c)) {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    append(key);
    out += '=';
    append(value);
  }
  return out;
}

}  // namespace detail

}  // namespace tesmo::solr
