// Feeds arbitrary bytes to the reader of incremental records. Checks that it
// never crashes, that a refusal says why, and that a record it accepts,
// written out again, reads back as the same record and the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tesmo/record/state_record.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "state_record_fuzz: %s\n", what);
  std::abort();
}

std::string text_of(const tesmo::record::StateRecord& record) {
  std::string text;
  tesmo::record::format_record(record, [&](std::string_view chunk) { text += chunk; });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const bool header_only : {false, true}) {
    auto record = tesmo::record::parse_record(input, header_only);
    if (!record) {
      if (record.error().empty()) fail("a refusal without a reason");
      continue;
    }
    if (header_only) continue;
    const std::string text = text_of(*record);
    auto again = tesmo::record::parse_record(text);
    if (!again) fail("a record written out does not read back");
    if (again->key != record->key || again->dataset != record->dataset ||
        again->started_ns != record->started_ns || again->counts != record->counts ||
        again->dirs.size() != record->dirs.size()) {
      fail("a record read back differs");
    }
    if (text_of(*again) != text) fail("a record written twice differs");
  }
  return 0;
}
