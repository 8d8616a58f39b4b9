#pragma once
// The one JSON writer of the program: the search documents and the update
// requests that carry them (compact, every value a string, built for speed),
// and the JSON files and lines it writes (the report, the catalogue's
// descriptor, `explain`), through `Writer`.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesmo::json {

/// Appends `text` as a JSON string literal (RFC 8259): quote, backslash and
/// control characters escaped, every other byte copied as it is.
void append_string(std::string& out, std::string_view text);

/// Appends what append_string() writes between the quotes. Each byte is
/// escaped on its own, so the pieces of a text may be appended one by one.
void append_escaped(std::string& out, std::string_view text);

/// True when append_string() would copy `text` unchanged between its
/// quotes: no quote, backslash or control character.
bool is_plain(std::string_view text);

/// True when `text` is plain (is_plain) and all ASCII, which makes it valid
/// UTF-8 as well: both checks of a path in one pass.
bool is_plain_ascii(std::string_view text);

/// One member of an object whose values are all strings.
struct Member {
  std::string_view key;
  std::string_view value;
};

/// Appends the object of `members`, in their order, as compact JSON.
void append_object(std::string& out, std::span<const Member> members);

/// A JSON array of JSON texts being formed, such as the body of an update
/// request made of search documents. After take(), the next array starts
/// with room for as much as the last one.
class ArrayWriter {
 public:
  /// Appends one element, already JSON text.
  void push_back(std::string_view element) {
    text_ += count_ == 0 ? '[' : ',';
    text_ += element;
    ++count_;
  }
  /// Starts one element and returns the text to append it to, already JSON
  /// text (a search document written in place); nothing else may be
  /// appended before the next call.
  std::string& begin_element() {
    text_ += count_ == 0 ? '[' : ',';
    ++count_;
    return text_;
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  /// The finished array ("[]" when empty); the writer is empty afterwards.
  std::string take();

 private:
  std::string text_;
  std::size_t count_ = 0;
};

/// A JSON text written front to back. Compact by default; with `indent`
/// spaces per level it lays the text out one member or element per line
/// ("key": value), empty arrays and objects as [] and {}. Strings that are
/// not valid UTF-8 are written with each invalid sequence replaced by
/// U+FFFD, so that the text is always valid JSON. Calls must nest properly.
class Writer {
 public:
  explicit Writer(int indent = -1) : indent_(indent) {}

  Writer& begin_object() { return open('{', false); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('[', true); }
  Writer& end_array() { return close(']'); }
  /// The key of the next member of the object being written.
  Writer& key(std::string_view name);
  Writer& string(std::string_view value);
  Writer& number(int64_t value);
  Writer& number(uint64_t value);
  Writer& number(uint32_t value) { return number(static_cast<uint64_t>(value)); }
  Writer& boolean(bool value);
  Writer& null();
  /// A value that is JSON text already (a search document as sent).
  Writer& raw(std::string_view json);

  /// The text so far; the writer is empty afterwards.
  std::string take();

 private:
  struct Level {
    bool array;
    bool empty = true;
  };
  Writer& open(char bracket, bool array);
  Writer& close(char bracket);
  // Before a value: the separator and line break its place asks for.
  void before_value();
  void line_break(std::size_t depth);
  // `text` as a string literal, invalid UTF-8 replaced.
  void append_text(std::string_view text);

  int indent_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace tesmo::json
