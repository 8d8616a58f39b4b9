#pragma once
// Text form shared by the ensemble member and the variant label.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace drs {

/// Each letter followed by its number in plain decimal: {{'r', 1}, {'i', 2}}
/// gives "r1i2". Written into one buffer, as every ensemble member and
/// variant label of an ingest is.
inline std::string label_text(std::initializer_list<std::pair<char, uint32_t>> parts) {
  char text[4 * 11];  // at most four parts of a letter and ten digits
  std::size_t n = 0;
  for (const auto& [letter, number] : parts) {
    text[n++] = letter;
    char digits[10];
    std::size_t count = 0;
    uint32_t value = number;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count != 0) text[n++] = digits[--count];
  }
  return std::string(text, n);
}

}  // namespace drs
