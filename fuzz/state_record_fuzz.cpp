// Feeds arbitrary bytes to the readers of the parts of an incremental record:
// its header, a node of its tree, its trailer and its last line. Checks that
// they never crash, that a refusal says why, and that what they accept,
// written out again, reads back as the same and as the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tesmo/record/state_record.h"

namespace {

// Puts the same bytes through each reader of a record's parts and aborts when a rule is broken.
// Each check follows one path: parse the input, stop quietly if it is refused, write the accepted
// value to a new text, parse that and compare the two. The checks share no state, so their order
// does not matter.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "state_record_fuzz: %s\n", what);
  std::abort();
}

// A refusal with a reason is a normal result and gives false, so the caller ends its check; one
// with an empty reason aborts.
template <class Result>
bool accepted(const Result& result) {
  if (!result && result.error().empty()) fail("a refusal without a reason");
  return static_cast<bool>(result);
}

void header(std::string_view input) {
  auto parsed = tesmo::record::parse_header(input);
  // A header that parses but carries another format number is left alone, as only kRecordFormat is
  // expected to survive the rewrite.
  if (!accepted(parsed) || parsed->first.format != tesmo::record::kRecordFormat) return;
  std::string text;
  tesmo::record::append_header(text, parsed->first);
  auto again = tesmo::record::parse_header(text);
  // The second member is the number of bytes read, so the rewritten header must be consumed to its
  // last byte. The original input may have more text after its header.
  if (!again || again->second != text.size()) fail("a header written out does not read back");
  const tesmo::record::RecordHeader& a = parsed->first;
  const tesmo::record::RecordHeader& b = again->first;
  if (a.key != b.key || a.dataset != b.dataset || a.started_ns != b.started_ns) fail("a header read back differs");
}

// The same top flag goes to both parses, so the rewritten node is read under the rule that
// accepted the first one.
void node(std::string_view input, bool top) {
  tesmo::record::DirNode read;
  auto parsed = tesmo::record::parse_node(input, top, read);
  // Any result but Whole ends the check here, before the node in read is used.
  if (!accepted(parsed) || parsed->first != tesmo::record::NodeParse::Whole) return;
  if (parsed->second > input.size()) fail("a node longer than its text");
  std::string text;
  tesmo::record::append_node(text, read);
  tesmo::record::DirNode again;
  auto reparsed = tesmo::record::parse_node(text, top, again);
  if (!reparsed || reparsed->first != tesmo::record::NodeParse::Whole || reparsed->second != text.size()) {
    fail("a node written out does not read back");
  }
  if (!(again == read)) fail("a node read back differs");
  // Writing the reread node once more also catches differences in the text that the comparison of
  // nodes does not show.
  std::string twice;
  tesmo::record::append_node(twice, again);
  if (twice != text) fail("a node written twice differs");
}

void trailer(std::string_view input) {
  auto parsed = tesmo::record::parse_trailer(input);
  if (!accepted(parsed)) return;
  std::string text;
  tesmo::record::append_trailer(text, *parsed);
  auto again = tesmo::record::parse_trailer(text);
  if (!again || again->root != parsed->root || again->counts != parsed->counts) {
    fail("a trailer written out does not read back");
  }
}

void end(std::string_view input) {
  auto parsed = tesmo::record::parse_end(input);
  if (!accepted(parsed)) return;
  if (parsed->size > input.size()) fail("a last line longer than its text");
  std::string text;
  tesmo::record::append_end(text, parsed->trailer_offset, parsed->checksum);
  // The line feed in front makes the rewritten line the last of a longer text, not the whole of
  // it.
  auto again = tesmo::record::parse_end("\n" + text);
  if (!again || again->trailer_offset != parsed->trailer_offset || again->checksum != parsed->checksum) {
    fail("a last line written out does not read back");
  }
}

}  // namespace

// The node reader runs twice because its top flag is not part of the bytes, and an input may be
// accepted under one setting and refused under the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  header(input);
  node(input, false);
  node(input, true);
  trailer(input);
  end(input);
  return 0;
}
