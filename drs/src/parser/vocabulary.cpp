#include "drs/parser/vocabulary.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

namespace drs::parser {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::size_t> find_lowered(std::string_view lowered,
                                        std::span<const std::string_view> table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == lowered) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
  }
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

std::optional<std::size_t> find_word(std::string_view word,
                                     std::span<const std::string_view> table) {
  if (!is_ascii(word)) return find_lowered(to_lower(word), table);
  // No vocabulary word is this long, and lower-casing keeps ASCII lengths.
  std::array<char, 16> buffer{};
  if (word.size() > buffer.size()) return std::nullopt;
  std::transform(word.begin(), word.end(), buffer.begin(), ascii_lower);
  return find_lowered(std::string_view(buffer.data(), word.size()), table);
}

}  // namespace drs::parser
