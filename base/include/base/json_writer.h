#pragma once
// The one JSON writer of the search documents and of the update requests
// that carry them: compact text, built without a JSON library, every value a
// string.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tesmo::json {

/// Appends `text` as a JSON string literal (RFC 8259): quote, backslash and
/// control characters escaped, every other byte copied as it is.
void append_string(std::string& out, std::string_view text);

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
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  /// The finished array ("[]" when empty); the writer is empty afterwards.
  std::string take();

 private:
  std::string text_;
  std::size_t count_ = 0;
};

}  // namespace tesmo::json
