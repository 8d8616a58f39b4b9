// Feeds arbitrary custom layouts and paths to CustomLayout. The input is
// three lines and a path:
//
//   parts_dir names, separated by ","
//   parts_file_name names, separated by ","
//   defaults as name=value pairs, separated by ","
//   the relative path (the rest of the input)
//
// Checks that nothing crashes, that every text of a result lies inside the
// path or inside a value of the configuration, that a result agrees with the
// layout (as many components as levels, as many name pieces as names) and
// that errors carry their counts and messages.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tesmo/layout/custom.h"

#include "fuzz_input.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "custom_fuzz: %s\n", what);
  std::abort();
}

using fuzz_input::split_list;
using fuzz_input::take_line;

bool within(std::string_view view, std::string_view owner) {
  const char* begin = owner.data();
  const char* end = begin + owner.size();
  return view.data() >= begin && view.data() <= end &&
         view.size() <= static_cast<std::size_t>(end - view.data());
}

struct Owners {
  std::string_view path;
  const tesmo::layout::CustomLayout* config;

  void check(std::string_view view) const {
    if (within(view, path)) return;
    for (const auto& [name, value] : config->defaults) {
      if (within(view, value)) return;
    }
    fail("a view lies outside the path and the configuration");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tesmo::layout::CustomLayout config;
  config.parts_dir = split_list(take_line(input));
  config.parts_file_name = split_list(take_line(input));
  for (const std::string& pair : split_list(take_line(input))) {
    const std::size_t eq = pair.find('=');
    config.defaults[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  (void)config.debug();
  // The path in a buffer of its own, so that a view into the input outside
  // the path is caught as well.
  const std::string path(input);

  auto result = config.metadata_from_path(path);
  if (!result) {
    const tesmo::layout::CustomError& error = result.error();
    if (error.message().empty()) fail("an error without a message");
    using E = tesmo::layout::CustomError;
    if (const auto* parts = std::get_if<E::WrongNumberOfPathParts>(&error.reason)) {
      if (parts->expected != config.parts_dir.size() + 1) {
        fail("a wrong expected count of path parts");
      }
      if (parts->has == parts->expected) fail("a count error whose counts agree");
    }
    if (const auto* parts = std::get_if<E::WrongNumberOfFileNameParts>(&error.reason)) {
      if (parts->expected != config.parts_file_name.size()) {
        fail("a wrong expected count of file-name parts");
      }
      if (parts->has == parts->expected) fail("a count error whose counts agree");
    }
    if (const auto* missing = std::get_if<E::MissingRequiredValues>(&error.reason);
        missing && missing->names.empty()) {
      fail("missing values without names");
    }
    return 0;
  }

  const tesmo::layout::Custom& custom = *result;
  if (custom.path.data() != path.data() || custom.path.size() != path.size()) {
    fail("the record's path is not the input path");
  }
  const Owners owners{path, &config};
  for (std::string_view v : {custom.project, custom.product, custom.institute, custom.model,
                             custom.experiment, custom.time_frequency, custom.realm,
                             custom.cmor_table, custom.ensemble, custom.variable}) {
    owners.check(v);
  }
  if (custom.version) owners.check(*custom.version);
  if (config.parts_file_name.empty()) fail("a layout without file-name parts accepted a file");
  (void)custom.to_metadata();
  return 0;
}
