/*
 * Reads whole files as checked UTF-8 and offers string helpers that work by code point, using ICU.
 * next() is the shared decoder: is_utf8(), lossy_utf8() and the forward half of trim() step
 * through the text with it. Offsets are int32_t, as ICU's macros take them, so a text must be
 * smaller than 2 GiB.
 */
#include "tesmo_ingest/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <tesmo/os_error.h>

namespace tesmo_ingest::text {

namespace {

// Decodes the code point starting at `i`; -1 for an invalid sequence.
// Advances `i` past what was read.
UChar32 next(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  // An invalid sequence also moves `i` on by at least one byte, which is what lets the callers'
  // loops end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

// Closes the descriptor when the read ends, whichever way.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

tl::expected<std::string, ReadError> read_utf8_file(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The flag is true for a failed open and false for every later failure, so callers can tell the
  // two apart.
  if (fd.get() < 0) return tl::unexpected(ReadError{true, tesmo::os_error_message(errno)});
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any data was read; the read is simply repeated.
      if (errno == EINTR) continue;
      return tl::unexpected(ReadError{false, tesmo::os_error_message(errno)});
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked only once all is read, since a character may straddle two buffers.
  if (!is_utf8(content)) {
    return tl::unexpected(ReadError{false, "stream did not contain valid UTF-8"});
  }
  // Editors on some systems start UTF-8 files with a byte-order mark, which
  // is no part of the text.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (std::string_view(content).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    content.erase(0, kByteOrderMark.size());
  }
  return content;
}

// The result is a view into `text` and lives no longer than it. Text that is all white space gives
// an empty view.
std::string_view trim(std::string_view text) {
  int32_t begin = 0;
  while (begin < static_cast<int32_t>(text.size())) {
    int32_t after = begin;
    const UChar32 c = next(text, after);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = after;
  }
  int32_t end = static_cast<int32_t>(text.size());
  while (end > begin) {
    int32_t before = end;
    UChar32 c = 0;
    // `begin` is the lower limit, so this never steps back into what the first loop removed. An
    // invalid byte ends the trimming and is kept.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, before, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = before;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // "I" into a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_utf8(std::string_view bytes) {
  int32_t i = 0;
  while (i < static_cast<int32_t>(bytes.size())) {
    if (next(bytes, i) < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  int32_t i = 0;
  while (i < static_cast<int32_t>(bytes.size())) {
    const int32_t start = i;
    if (next(bytes, i) < 0) {
      // The replacement character takes three bytes, so the result can outgrow the reserved size:
      // bytes 61 FF 62 become five.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

}  // namespace tesmo_ingest::text
