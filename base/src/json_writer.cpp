#include "base/json_writer.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace tesmo::json {

namespace {

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Offset of the first byte of `text` at or after `from` that must be escaped,
// or text.size(). Documents without such a byte never come here (see
// append_object), so a plain loop does.
size_t find_escape(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (needs_escape(static_cast<unsigned char>(text[i]))) return i;
  }
  return text.size();
}

// Sixteen bytes, compared all at once (SSE2 on x86-64, NEON on ARM).
typedef unsigned char Bytes16 __attribute__((vector_size(16)));

constexpr Bytes16 splat(unsigned char c) { return Bytes16{} + c; }

// True when none of the sixteen bytes is a control character, a quote or a
// backslash.
bool plain16(Bytes16 v) {
  const Bytes16 escaped = (v < splat(0x20)) | (v == splat('"')) | (v == splat('\\'));
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, &escaped, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&escaped) + sizeof low, sizeof high);
  return (low | high) == 0;
}

Bytes16 load16(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

typedef uint64_t Words2 __attribute__((vector_size(16)));

// Sixteen bytes made of `low` and `high`, of eight bytes each; put together
// in registers (two narrow stores read back as one wide load would stall).
Bytes16 join16(uint64_t low, uint64_t high) { return reinterpret_cast<Bytes16>(Words2{low, high}); }

uint64_t load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

uint64_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// True when `accept` holds for every one of the sixteen-byte blocks that
// cover `text`. The bytes are looked at sixteen at a time: the last block of
// a long text overlaps the one before it, and a shorter text is gathered
// from overlapping pieces into one block padded with spaces, which every
// test accepts.
template <class Accept>
bool all_blocks(std::string_view text, Accept accept) {
  const char* p = text.data();
  const size_t n = text.size();
  constexpr uint64_t kSpaces = 0x2020202020202020U;
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) {
      if (!accept(load16(p + i))) return false;
    }
    return accept(load16(p + n - 16));
  }
  if (n >= 8) return accept(join16(load64(p), load64(p + n - 8)));
  if (n >= 4) return accept(join16(load32(p) | load32(p + n - 4) << 32, kSpaces));
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last cover them all.
  const auto byte = [](char c) { return static_cast<uint64_t>(static_cast<unsigned char>(c)); };
  return accept(join16((kSpaces & ~uint64_t{0xffffff}) | byte(p[0]) | byte(p[n / 2]) << 8 |
                           byte(p[n - 1]) << 16,
                       kSpaces));
}

// True when none of the sixteen bytes is a byte of 0x80 or above, a control
// character, a quote or a backslash: as signed bytes, all at least 0x20.
bool plain_ascii16(Bytes16 v) {
  typedef signed char Signed16 __attribute__((vector_size(16)));
  const auto s = reinterpret_cast<Signed16>(v);
  const Bytes16 refused = reinterpret_cast<Bytes16>(s < (Signed16{} + 0x20)) |
                          (v == splat('"')) | (v == splat('\\'));
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, &refused, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&refused) + sizeof low, sizeof high);
  return (low | high) == 0;
}

char* copy(char* to, std::string_view text) {
  std::memcpy(to, text.data(), text.size());
  return to + text.size();
}

}  // namespace

// The tests go in as lambdas, which all_blocks inlines (a function pointer
// would be called for every block).
bool is_plain(std::string_view text) {
  return all_blocks(text, [](Bytes16 v) { return plain16(v); });
}

bool is_plain_ascii(std::string_view text) {
  return all_blocks(text, [](Bytes16 v) { return plain_ascii16(v); });
}

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run_start = 0;
  for (size_t i = find_escape(text, 0); i < text.size(); i = find_escape(text, run_start)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

void append_object(std::string& out, std::span<const Member> members) {
  // Keys and values rarely hold a character to escape: then the size of the
  // object is known, and it is written in one piece.
  size_t size = 2;
  bool plain = true;
  for (const Member& m : members) {
    size += m.key.size() + m.value.size() + 6;  // two pairs of quotes, colon, comma
    plain = plain && is_plain(m.key) && is_plain(m.value);
  }
  if (!plain) {
    out.push_back('{');
    for (const Member& m : members) {
      if (&m != members.data()) out.push_back(',');
      append_string(out, m.key);
      out.push_back(':');
      append_string(out, m.value);
    }
    out.push_back('}');
    return;
  }
  if (!members.empty()) --size;  // no comma after the last member
  const size_t at = out.size();
  out.resize(at + size);
  char* p = out.data() + at;
  *p++ = '{';
  for (const Member& m : members) {
    if (&m != members.data()) *p++ = ',';
    *p++ = '"';
    p = copy(p, m.key);
    *p++ = '"';
    *p++ = ':';
    *p++ = '"';
    p = copy(p, m.value);
    *p++ = '"';
  }
  *p = '}';
}

std::string ArrayWriter::take() {
  if (count_ == 0) text_ += '[';
  text_ += ']';
  std::string text = std::move(text_);
  text_ = std::string();
  text_.reserve(text.size());
  count_ = 0;
  return text;
}

void Writer::line_break(std::size_t depth) {
  if (indent_ < 0) return;
  out_ += '\n';
  out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  line_break(levels_.size());
}

Writer& Writer::open(char bracket, bool array) {
  before_value();
  out_ += bracket;
  levels_.push_back(Level{array});
  return *this;
}

Writer& Writer::close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) line_break(levels_.size());
  out_ += bracket;
  return *this;
}

void Writer::append_text(std::string_view text) {
  if (text::is_utf8(text)) {
    append_string(out_, text);
  } else {
    append_string(out_, text::lossy_utf8(text));
  }
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_text(name);
  out_ += indent_ < 0 ? ":" : ": ";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view value) {
  before_value();
  append_text(value);
  return *this;
}

Writer& Writer::number(int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::number(uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

std::string Writer::take() {
  levels_.clear();
  after_key_ = false;
  return std::exchange(out_, std::string());
}

}  // namespace tesmo::json
