// Query texts: escaping for Solr's standard query parser, the "key:value"
// lines of a query map, and application/x-www-form-urlencoded parameters.

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

#include "solr_detail.h"
#include "tesmo/solr.h"

namespace tesmo::solr {

namespace {

bool is_form_safe(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string escape_query(std::string_view text) {
  constexpr std::string_view kSpecial = "!\"&()*+-/:?[\\]^{|}~";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    // A space ends a term in Solr's standard query parser, so every white
    // space character is escaped as well as the syntax characters.
    if ((c >= 0 && c < 0x80 && kSpecial.find(static_cast<char>(c)) != std::string_view::npos) ||
        (c >= 0 && u_isUWhiteSpace(c))) {
      out += '\\';
    }
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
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
