/*
 * Checks and repairs UTF-8 with ICU, leaving ICU out for pure ASCII text. is_valid measures a
 * conversion to UTF-16 without storing it, while lossy converts to UTF-16 and back, so that
 * ill-formed sequences come out as U+FFFD. ICU takes 32-bit lengths, so sizes are compared with
 * the int32_t maximum before they are cast.
 */
#include "utf8.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace tesmo::ingest::utf8 {

namespace {

// Length of the leading run of `bytes` that is plain ASCII, found eight bytes
// at a time. The run is valid UTF-8 on its own, and no multi-byte sequence
// can begin inside it.
size_t ascii_prefix(std::string_view bytes) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    // memcpy reads the word at any alignment. A set high bit ends this loop, and the byte loop
    // then finds the exact spot: with 0xC3 at index 10 of 11 bytes, one word is passed and i stops
    // at 10.
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & kHigh) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  bytes.remove_prefix(ascii_prefix(bytes));
  if (bytes.empty()) return true;
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // Preflighting (no destination) still reports ill-formed input.
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // With no buffer, valid text normally ends in the overflow status, so that counts as success;
  // ill-formed text gives a different error.
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
         U_SUCCESS(status);
}

std::string lossy(std::string_view bytes) {
  if (ascii_prefix(bytes) == bytes.size()) return std::string(bytes);
  if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return std::string(bytes);
  }
  const auto length = static_cast<int32_t>(bytes.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &utf16_length, bytes.data(), length, 0xFFFD, nullptr, &status);
  std::vector<UChar> utf16(static_cast<size_t>(utf16_length));
  // The measuring call leaves an overflow error in `status`, and ICU functions do nothing when
  // entered with a failure.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), utf16_length, &utf16_length, bytes.data(), length, 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return std::string();
  int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8_length, utf16.data(), utf16_length, &status);
  // Repair can lengthen text: the two bytes `a` and 0xFF become four, as U+FFFD takes three.
  std::string out(static_cast<size_t>(utf8_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), utf8_length, &utf8_length, utf16.data(), utf16_length, &status);
  if (U_FAILURE(status)) return std::string();
  return out;
}

}  // namespace tesmo::ingest::utf8
