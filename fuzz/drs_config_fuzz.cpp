// Feeds arbitrary text to the reader of "drs_config.toml" and builds the
// result. Checks that neither step crashes, that reading fails with a
// message, and that a successful build keeps every dataset of the file in
// its order, with a normalised absolute root and the custom layout copied
// from the file unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "tesmo/layout/config_builder.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "drs_config_fuzz: %s\n", what);
  std::abort();
}

// Absolute, without empty, "." or ".." components and without a trailing
// separator (except the root itself).
void check_root(std::string_view root) {
  if (root.empty() || root.front() != '/') fail("a root that is not absolute");
  if (root.size() > 1 && root.back() == '/') fail("a root with a trailing separator");
  std::string_view rest = root.substr(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") fail("a root that is not normalised");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto builder = tesmo::layout::ConfigBuilder::from_toml(text);
  if (!builder) {
    if (builder.error().empty()) fail("a reading error without a message");
    return 0;
  }
  const tesmo::layout::ConfigBuilder copy = *builder;
  auto config = std::move(*builder).build();
  if (!config) {
    if (config.error().message().empty()) fail("a build error without a message");
    return 0;
  }
  if (config->datasets.size() != copy.datasets.size()) fail("the build lost or added datasets");
  for (std::size_t i = 0; i < copy.datasets.size(); ++i) {
    const auto& [name, from] = copy.datasets[i];
    const tesmo::layout::Dataset& dataset = config->datasets[i];
    if (dataset.name != name) fail("a dataset changed its name or place");
    check_root(dataset.root());
    if (dataset.drs_format.kind() != from.drs_format) fail("a dataset changed its format");
    const tesmo::layout::CustomLayout* custom = dataset.drs_format.custom();
    if (from.drs_format != tesmo::layout::Specification::Kind::Custom) {
      if (custom) fail("a standard format with a custom layout");
      continue;
    }
    if (!custom || !from.parts_dir || !from.parts_file_name) fail("a custom layout went missing");
    if (custom->parts_dir != *from.parts_dir || custom->parts_file_name != *from.parts_file_name ||
        custom->defaults != from.defaults.value_or(decltype(custom->defaults){})) {
      fail("a custom layout differs from the file");
    }
    (void)dataset.debug();
  }
  return 0;
}
