// Feeds arbitrary paths of every layout to the record that views its path
// and to the owned record, and checks that they agree: the same refusal
// with the same message, or the same search document byte for byte (the
// view's writer against the owned record's member-by-member writer), the
// same identity (key text, digest, dotted identifier), and the identity
// that a stored document's path gives. The input is lines:
//
//   the layout: cmor, cmip5, cmip6, cmip6plus, cmip7, cordex, cordex-cmip6
//     or custom
//   the dataset root
//   the dataset name
//   the file's attributes "frequency,realm" (CMIP6, CMIP6Plus, CMIP7)
//   custom only: parts_dir, parts_file_name (each separated by ","), and
//     the defaults as name=value pairs separated by ","
//   the path after the root (the rest of the input)
//
// The CMIP6, CMIP6Plus and CMIP7 records are converted from the grammar's
// record with the attributes of the input, as the attribute cache would
// give them, so that no file is read.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/metadata_view.h"

#include "fuzz_input.h"

namespace {

using tesmo::layout::Dataset;
using tesmo::layout::Metadata;
using tesmo::layout::MetadataError;
using tesmo::layout::MetadataView;
using tesmo::layout::Specification;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "metadata_view_fuzz: %s\n", what);
  std::abort();
}

using fuzz_input::split_list;
using fuzz_input::take_line;

std::optional<Specification::Kind> kind_of(std::string_view name) {
  using K = Specification::Kind;
  const std::pair<std::string_view, K> kinds[] = {
      {"cmor", K::Cmor},     {"cmip5", K::Cmip5},   {"cmip6", K::Cmip6},
      {"cmip6plus", K::Cmip6Plus}, {"cmip7", K::Cmip7}, {"cordex", K::Cordex},
      {"cordex-cmip6", K::CordexCmip6}, {"custom", K::Custom}};
  for (const auto& [text, kind] : kinds) {
    if (name == text) return kind;
  }
  return std::nullopt;
}

// A record left behind by another file, with levels, a member and a long
// model, so that whatever the next conversion leaves in place shows.
void fill_with_another(MetadataView& view) {
  static const std::string model(200, 'm');
  static const std::string path = "cordex/output/EUR-11/CLMcom/" + model +
                                  "/rcp85/r1i1p1/RCM/v1/day/tas/v1/tas_EUR-11_" + model +
                                  "_rcp85_r1i1p1_RCM_v1_day_20060101-20101231.nc";
  const auto parsed = ::drs::Cordex::from_path(path);
  if (!parsed) fail("the filler path is refused");
  view.assign(*parsed);
  view.set_root("/filler");
}

// Converts a parsed CMIP6, CMIP6Plus or CMIP7 path as its layout does (the
// time range checked first), with the attributes given.
template <class Parsed, class... Attributes>
tl::expected<void, std::string> convert_with(const Parsed& parsed, MetadataView& out,
                                             Attributes... attributes) {
  if (parsed.time_range) {
    const tesmo::layout::TimeRange range{parsed.time_range->start, parsed.time_range->end};
    if (!range.is_valid_date_range()) return tl::make_unexpected(range.to_solr_string());
  }
  out.assign(parsed, attributes...);
  return {};
}

// The record of `path` in a CMIP6, CMIP6Plus or CMIP7 dataset, both ways;
// false when the grammar or the time range refuses it.
bool attribute_records(const Dataset& dataset, std::string_view path,
                       std::string_view frequency, std::string_view realm, MetadataView& view,
                       Metadata& owned) {
  const auto relative = tesmo::path::strip_prefix(dataset.root_dir, path);
  if (!relative) return false;
  tl::expected<void, std::string> converted = tl::make_unexpected(std::string());
  switch (dataset.drs_format.kind()) {
    case Specification::Kind::Cmip6:
      if (auto parsed = ::drs::Cmip6::from_path(*relative)) {
        converted = convert_with(*parsed, view, frequency, realm);
      }
      break;
    case Specification::Kind::Cmip6Plus:
      if (auto parsed = ::drs::Cmip6::from_cmip6plus_path(*relative)) {
        converted = convert_with(*parsed, view, frequency, realm);
      }
      break;
    default:
      if (auto parsed = ::drs::Cmip7::from_path(
              *relative, ::drs::cmip7::start_below(dataset.root_dir))) {
        converted = convert_with(*parsed, view, realm);
      }
      break;
  }
  if (!converted) return false;
  view.set_root(dataset.root_dir);
  owned = view.to_metadata();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto kind = kind_of(take_line(input));
  if (!kind) return 0;
  const std::string root(take_line(input));
  const std::string name(take_line(input));
  const std::vector<std::string> attributes = split_list(take_line(input));
  const std::string frequency = attributes.empty() ? "" : attributes[0];
  const std::string realm = attributes.size() < 2 ? "" : attributes[1];

  Specification spec(*kind);
  if (*kind == Specification::Kind::Custom) {
    tesmo::layout::CustomLayout layout;
    layout.parts_dir = split_list(take_line(input));
    layout.parts_file_name = split_list(take_line(input));
    for (const std::string& pair : split_list(take_line(input))) {
      const std::size_t eq = pair.find('=');
      layout.defaults[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    spec = Specification(std::move(layout));
  }
  const Dataset dataset{name, root, spec};
  // The path in a buffer of its own, so that a view into the input outside
  // it is caught as well.
  const std::string path = root + std::string(input);

  MetadataView view;
  fill_with_another(view);
  Metadata owned;
  const bool reads_attributes = *kind == Specification::Kind::Cmip6 ||
                                *kind == Specification::Kind::Cmip6Plus ||
                                *kind == Specification::Kind::Cmip7;
  if (reads_attributes) {
    if (!attribute_records(dataset, path, frequency, realm, view, owned)) return 0;
  } else {
    const auto viewed = dataset.view_from_path(path, view);
    auto made = dataset.metadata_from_path(path);
    if (viewed.has_value() != made.has_value()) fail("one record refused what the other took");
    if (!made) {
      if (viewed.error().kind() != made.error().kind() ||
          viewed.error().message() != made.error().message()) {
        fail("the refusals differ");
      }
      return 0;
    }
    owned = std::move(*made);
    if (view.to_metadata().path != owned.path) fail("the paths differ");
  }

  std::string document = "[";
  view.append_solr_json(document, dataset.name);
  std::string expected = "[";
  owned.append_solr_json(expected, dataset.name);
  if (document != expected) fail("the documents differ");

  const std::string key = owned.to_identity_key();
  if (view.identity_key() != key) fail("the identity keys differ");
  if (view.identity_digest() != tesmo::layout::identity_digest(key)) {
    fail("the digest is not the key's");
  }
  if (view.unversioned_identifier() != owned.to_unversioned_identifier()) {
    fail("the identifiers differ");
  }
  if (view.version() != owned.version) fail("the versions differ");
  if (dataset.stored_identity_key(path, view.fields()) != key) {
    fail("a stored document's path gives another identity");
  }
  return 0;
}
