// The text of Solr's answers: the character set a Content-Type names, the
// decoding of a body in it into UTF-8, and the start of a body as shown in
// error messages.

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <memory>
#include <string>

#include "http_engine.h"
#include "solr_detail.h"
#include "base/text.h"

namespace tesmo::solr::detail {

// Picks the character set out of a Content-Type value, converts a body from that set to UTF-8, and
// shortens a body for display. The name found by charset_of has the form decode_text takes, and an
// empty one selects UTF-8 there. Other sets go through an ICU converter to UTF-16 and then through
// to_utf8, while an unknown name or a failed conversion falls back to text::lossy_utf8.
// body_preview works on raw bytes and needs neither of the others.
std::string charset_of(std::string_view content_type) {
  size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view param = content_type.substr(pos + 1);
    const size_t next = param.find(';');
    param = param.substr(0, next);
    // Advanced before the name test, because the continue below relies on it. In "text/plain; a=b;
    // charset=x" pos is 10 and next is 4, so pos becomes 15, the second semicolon.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    while (!param.empty() && (param.back() == ' ' || param.back() == '\t')) param.remove_suffix(1);
    constexpr std::string_view kName = "charset=";
    if (!text::equals_ignoring_ascii_case(param.substr(0, kName.size()), kName)) continue;
    std::string_view value = param.substr(kName.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return {};
}

namespace {

// Owner of an ICU converter; move-only.
struct ConverterClose {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

// Converts UTF-16 to UTF-8, replacing unpaired surrogates with U+FFFD.
std::string to_utf8(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(nullptr, 0, &length, reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  std::string out(static_cast<size_t>(length), '\0');
  // The sizing call leaves an overflow error in status, and ICU functions do nothing when entered
  // with a failure.
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), length, nullptr, reinterpret_cast<const UChar*>(text.data()),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view charset) {
  const std::string name(charset);
  // ICU's comparison ignores case and hyphens, so "utf8" also takes this path.
  if (name.empty() || ucnv_compareNames(name.c_str(), "UTF-8") == 0) return text::lossy_utf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  const Converter converter(ucnv_open(name.c_str(), &status));
  if (!converter || U_FAILURE(status)) return text::lossy_utf8(bytes);
  // Unmappable bytes become U+FFFD rather than failing the whole text.
  const UChar replacement = 0xFFFD;
  ucnv_setSubstString(converter.get(), &replacement, 1, &status);
  status = U_ZERO_ERROR;
  std::u16string wide(bytes.size() * 2 + 16, u'\0');
  const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(wide.data()),
                                       static_cast<int32_t>(wide.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow length holds the full size needed, and ucnv_toUChars resets the converter, so
    // the second call starts again from the first byte.
    wide.assign(static_cast<size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(wide.data()), length, bytes.data(),
                  static_cast<int32_t>(bytes.size()), &status);
  }
  if (U_FAILURE(status)) return text::lossy_utf8(bytes);
  wide.resize(static_cast<size_t>(length));
  return to_utf8(wide);
}

std::string body_preview(std::string_view body) {
  constexpr size_t kLimit = 200;
  std::string_view shown = body;
  bool cut = false;
  if (shown.size() > kLimit) {
    // If a three-byte character starts at 199, bytes 200 and 201 are continuations, so end steps
    // back to 199 and the whole character is dropped.
    size_t end = kLimit;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;
    shown = shown.substr(0, end);
    cut = true;
  }
  std::string out;
  out.reserve(shown.size() + 3);
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and turn
  // into spaces.
  for (const char c : shown) out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  if (cut) out += "...";
  return text::lossy_utf8(out);
}

}  // namespace tesmo::solr::detail
