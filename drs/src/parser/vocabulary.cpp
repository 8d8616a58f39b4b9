#include "parser/vocabulary.h"

#include <array>

#include "base/text.h"

namespace drs::parser {
namespace {

std::optional<std::size_t> find_lowered(std::string_view lowered,
                                        std::span<const std::string_view> table) {
  // Words are a few bytes long: a length check and a byte loop beat memcmp calls.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string_view candidate = table[i];
    if (candidate.size() != lowered.size()) continue;
    std::size_t k = 0;
    while (k < lowered.size() && candidate[k] == lowered[k]) ++k;
    if (k == lowered.size()) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> find_word(std::string_view word,
                                     std::span<const std::string_view> table) {
  // ASCII words, the usual case, are lower-cased into a stack buffer in the
  // same pass that checks them; no vocabulary word is longer than it.
  std::array<char, 16> buffer;
  if (word.size() <= buffer.size()) {
    bool ascii = true;
    for (std::size_t i = 0; i < word.size(); ++i) {
      ascii = ascii && static_cast<unsigned char>(word[i]) < 0x80;
      buffer[i] = text::ascii_lower(word[i]);
    }
    if (ascii) return find_lowered(std::string_view(buffer.data(), word.size()), table);
  } else if (text::is_ascii(word)) {
    return std::nullopt;  // lower-casing keeps the length of ASCII text
  }
  return find_lowered(text::to_lower(word), table);
}

}  // namespace drs::parser
