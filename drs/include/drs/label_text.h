#pragma once
// Text form shared by the ensemble member and the variant label, formed in
// place.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace drs {

/// Each letter followed by its number in plain decimal: {{'r', 1}, {'i', 2}}
/// gives "r1i2". Held in the object itself (at most four parts of a letter
/// and ten digits), so that a record viewing its path forms the label
/// without the heap.
class LabelText {
 public:
  LabelText(std::initializer_list<std::pair<char, uint32_t>> parts) {
    for (const auto& [letter, number] : parts) {
      text_[size_++] = letter;
      char digits[10];
      std::size_t count = 0;
      uint32_t value = number;
      do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      while (count != 0) text_[size_++] = digits[--count];
    }
  }

  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[4 * 11];
  std::size_t size_ = 0;
};

}  // namespace drs
