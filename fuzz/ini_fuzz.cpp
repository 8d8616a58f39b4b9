// Feeds arbitrary bytes to the INI reader of "orbalis.conf". Checks that it
// never crashes, that every error names a line, and that a successful parse
// is stable: writing the sections and keys it read back as INI text and
// parsing that again gives the same values for the keys the program reads.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tesmo_ingest/ini.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "ini_fuzz: %s\n", what);
  std::abort();
}

// The keys the program looks up, in the sections it reads and the one it ignores.
constexpr std::string_view kSections[] = {"orbalis", "default"};
constexpr std::string_view kKeys[] = {"solr.host", "solr.core", "solr.port"};

bool has_comment_or_newline(std::string_view text) {
  return text.find_first_of(";#\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tesmo_ingest::ini::parse(text);
  if (!parsed) {
    if (!parsed.error().starts_with("line ")) fail("an error that names no line");
    return 0;
  }

  // A value never holds a comment or a line break, and keeps no outer white space.
  std::string again = "";
  for (std::string_view section : kSections) {
    again += "[" + std::string(section) + "]\n";
    for (std::string_view key : kKeys) {
      const std::optional<std::string> value = parsed->get(section, key);
      if (!value) continue;
      if (has_comment_or_newline(*value)) fail("a value holds a comment or a line break");
      if (!value->empty() && (value->front() == ' ' || value->front() == '\t' ||
                              value->back() == ' ' || value->back() == '\t')) {
        fail("a value keeps white space around it");
      }
      again += std::string(key) + " = " + *value + "\n";
    }
  }
  auto reparsed = tesmo_ingest::ini::parse(again);
  if (!reparsed) fail("the re-written text does not parse");
  for (std::string_view section : kSections) {
    for (std::string_view key : kKeys) {
      if (parsed->get(section, key) != reparsed->get(section, key)) {
        fail("a value changed when written out and read again");
      }
    }
  }
  return 0;
}
