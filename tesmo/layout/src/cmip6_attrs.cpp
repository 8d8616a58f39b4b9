/*
 * Gets the frequency and realm that a CMIP6 path does not carry, or the realm for CMIP7, and
 * builds metadata records with them. The view functions turn a parsed record into a cache key and
 * ask the cache; on a miss the cache calls its reader, by default one that leads back to the two
 * attribute getters here, which open the file. The values found are then assigned to the caller's
 * view together with the record. The fill functions take the same path through a temporary view
 * and copy the result into an owned record. A failure at any step is returned as an
 * ExtractMetadataError and leaves the output as it was.
 */
#include "cmip6_attrs.h"

#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "attribute_cache.h"
#include "tesmo/layout/metadata_view.h"
#include "netcdf_file.h"
#include "base/text.h"

namespace tesmo::layout {

namespace {

ExtractMetadataError netcdf_failure(const netcdf::Error& error) {
  return ExtractMetadataError::netcdf(error.message());
}

// Both text types give Str, so the caller has to tell a single text from an array by the length.
// Type ids that are not listed, such as those of user-defined types, give nullopt.
std::optional<AttrValueKind::Element> element_of(int nc_type_value) {
  using E = AttrValueKind::Element;
  switch (nc_type_value) {
    case NC_UBYTE: return E::U8;
    case NC_BYTE: return E::I8;
    case NC_USHORT: return E::U16;
    case NC_SHORT: return E::I16;
    case NC_UINT: return E::U32;
    case NC_INT: return E::I32;
    case NC_UINT64: return E::U64;
    case NC_INT64: return E::I64;
    case NC_FLOAT: return E::F32;
    case NC_DOUBLE: return E::F64;
    case NC_CHAR:
    case NC_STRING: return E::Str;
    default: return std::nullopt;
  }
}

// Reads one global attribute that must hold a single text.
tl::expected<std::string, ExtractMetadataError> read_text_attribute(const netcdf::File& file,
                                                                    const std::string& name) {
  auto info = file.global_attribute(name);
  if (!info) return tl::make_unexpected(netcdf_failure(info.error()));
  if (!info->has_value()) {
    return tl::make_unexpected(ExtractMetadataError::missing_attribute(name));
  }
  // The first dereference opens the expected and the second the optional; both were checked above.
  const netcdf::AttrInfo attr = **info;
  // For NC_CHAR the length counts characters, so a value of any length is one text. For NC_STRING
  // it counts whole strings, which is why only a length of 1 is accepted below.
  if (attr.type == NC_CHAR) {
    auto bytes = file.read_chars(name, attr.length);
    if (!bytes) return tl::make_unexpected(netcdf_failure(bytes.error()));
    // Writers in C commonly store the terminating NUL with the text; the
    // text ends there.
    bytes->erase(std::find(bytes->begin(), bytes->end(), '\0'), bytes->end());
    return text::lossy_utf8(*bytes);
  }
  if (attr.type == NC_STRING && attr.length == 1) {
    auto strings = file.read_strings(name, attr.length);
    if (!strings) return tl::make_unexpected(netcdf_failure(strings.error()));
    return text::lossy_utf8(strings->front());
  }
  const auto element = element_of(attr.type);
  if (!element) {
    // A user-defined type (compound, enum, opaque, variable length) has no
    // value kind of its own; the attribute cannot be read as text.
    return tl::make_unexpected(netcdf_failure(netcdf::Error{NC_EBADTYPE}));
  }
  // Any length but 1 is reported as an array, zero included: one NC_INT gives "i32", three
  // NC_STRING values give "Vec<str>", and an empty NC_DOUBLE gives "Vec<f64>".
  return tl::make_unexpected(ExtractMetadataError::invalid_attribute_data(
      name, attrvalue_to_str(AttrValueKind{*element, attr.length != 1})));
}

}  // namespace

std::string attrvalue_to_str(AttrValueKind kind) {
  using E = AttrValueKind::Element;
  std::string_view name;
  switch (kind.element) {
    case E::U8: name = "u8"; break;
    case E::I8: name = "i8"; break;
    case E::U16: name = "u16"; break;
    case E::I16: name = "i16"; break;
    case E::U32: name = "u32"; break;
    case E::I32: name = "i32"; break;
    case E::U64: name = "u64"; break;
    case E::I64: name = "i64"; break;
    case E::F32: name = "f32"; break;
    case E::F64: name = "f64"; break;
    case E::Str: name = "str"; break;
  }
  if (!kind.array) return std::string(name);
  return "Vec<" + std::string(name) + ">";
}

// For an attribute `realm` holding several integers the text is "invalid attribute data for realm
// expected str found Vec<i32>". The Netcdf kind gives a fixed sentence without the library's own
// error text.
std::string ExtractMetadataError::message() const {
  switch (kind_) {
    case Kind::Netcdf: return "error extracting necessary metadata from netcdf file";
    case Kind::MissingAttribute: return "missing attribute " + text_;
    case Kind::InvalidAttributeData:
      return "invalid attribute data for " + text_ + " expected str found " + found_;
    case Kind::NotCached: return "attributes not cached";
  }
  return {};
}

// Both attributes come from one opening of the file, and both must be readable. Frequency is read
// first, so a file that lacks both reports frequency as the missing one.
tl::expected<std::pair<std::string, std::string>, ExtractMetadataError> get_cmip6_attrs(
    const std::string& path) {
  auto file = netcdf::File::open(path);
  if (!file) return tl::make_unexpected(netcdf_failure(file.error()));
  auto frequency = read_text_attribute(*file, "frequency");
  if (!frequency) return tl::make_unexpected(std::move(frequency.error()));
  auto realm = read_text_attribute(*file, "realm");
  if (!realm) return tl::make_unexpected(std::move(realm.error()));
  return std::pair{std::move(*frequency), std::move(*realm)};
}

// Asks for the realm alone, so a file without a frequency attribute is still accepted.
tl::expected<std::string, ExtractMetadataError> get_cmip7_realm(const std::string& path) {
  auto file = netcdf::File::open(path);
  if (!file) return tl::make_unexpected(netcdf_failure(file.error()));
  return read_text_attribute(*file, "realm");
}

// On success `out` views texts of the cache entry and of `record`, so it must outlive neither.
// `root` serves only to open the file on a miss; the path in `out` stays relative until the caller
// sets the root.
tl::expected<void, ExtractMetadataError> view_cmip6(const ::drs::Cmip6& record,
                                                    std::string_view root, bool open_on_miss,
                                                    MetadataView& out, AttributeCache& cache) {
  // Any era other than exactly "CMIP6" is keyed as CMIP6Plus. A CMIP6 record of table "Omon" and
  // variable "tos" gets the key (Cmip6, "Omon", "tos"), shared by all its files, so a later one is
  // answered without being opened.
  const AttrKeyView key{record.mip_era == "CMIP6" ? AttrLayout::Cmip6 : AttrLayout::Cmip6Plus,
                        record.table_id, record.variable_id};
  const auto found = cache.find(key, root, record.path, open_on_miss);
  if (!found) return tl::make_unexpected(found.error());
  out.assign(record, (*found)->frequency, (*found)->realm);
  return {};
}

tl::expected<void, ExtractMetadataError> view_cmip7(const ::drs::Cmip7& record,
                                                    std::string_view root, bool open_on_miss,
                                                    MetadataView& out, AttributeCache& cache) {
  // The variable comes first here, whereas the CMIP6 key starts with the table.
  const AttrKeyView key{AttrLayout::Cmip7, record.variable_id, record.branding_suffix};
  const auto found = cache.find(key, root, record.path, open_on_miss);
  if (!found) return tl::make_unexpected(found.error());
  out.assign(record, (*found)->realm);
  return {};
}

namespace {

// The record type is a parameter so that both layouts share these steps, with `view` doing the
// part that differs.
template <class Record>
tl::expected<void, ExtractMetadataError> fill_owned(
    const Record& record, std::string_view root, bool open_on_miss, Metadata& m,
    AttributeCache& cache,
    tl::expected<void, ExtractMetadataError> (*view)(const Record&, std::string_view, bool,
                                                     MetadataView&, AttributeCache&)) {
  MetadataView viewed;
  if (auto done = view(record, root, open_on_miss, viewed, cache); !done) return done;
  // The copy is made while the local view, the record and the cache are all alive. It replaces the
  // whole of `m`, whose path is relative since no root was set on the view.
  m = viewed.to_metadata();
  return {};
}

}  // namespace

tl::expected<void, ExtractMetadataError> fill_metadata_from_cmip6(const ::drs::Cmip6& record,
                                                                  std::string_view root,
                                                                  bool open_on_miss, Metadata& m,
                                                                  AttributeCache& cache) {
  return fill_owned(record, root, open_on_miss, m, cache, view_cmip6);
}

tl::expected<void, ExtractMetadataError> fill_metadata_from_cmip7(const ::drs::Cmip7& record,
                                                                  std::string_view root,
                                                                  bool open_on_miss, Metadata& m,
                                                                  AttributeCache& cache) {
  return fill_owned(record, root, open_on_miss, m, cache, view_cmip7);
}

}  // namespace tesmo::layout
