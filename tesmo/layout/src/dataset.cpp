#include "tesmo/layout/dataset.h"

#include <drs/cmip5.h>
#include <drs/cmip6.h>
#include <drs/cmip7.h>
#include <drs/cordex.h>
#include <drs/cordex_cmip6.h>

#include "attribute_cache.h"
#include "cmip6_attrs.h"
#include "base/path.h"
#include "base/log.h"

namespace tesmo::layout {

namespace {

std::optional<TimeRange> time_range_of(const std::optional<::drs::FileTimeRange>& range) {
  if (!range) return std::nullopt;
  return TimeRange{range->start, range->end};
}

const std::optional<TimeRange>& time_range_of(const std::optional<TimeRange>& range) {
  return range;
}

// The record of a path that a layout's grammar parsed into `parsed`, or the
// error `refused` made of the grammar's message. The search index stores
// "time" as a date range and refuses the whole batch for one value it cannot
// read, so a file with such a range is refused here instead, before
// `convert` (which may open the file) is called.
template <class Parsed, class Error, class Convert>
tl::expected<Metadata, MetadataError> from_parsed(const tl::expected<Parsed, Error>& parsed,
                                                  MetadataError (*refused)(std::string),
                                                  Convert&& convert) {
  if (!parsed) return tl::make_unexpected(refused(parsed.error().message()));
  const auto& range = time_range_of(parsed->time_range);
  if (range && !range->is_valid_date_range()) {
    return tl::make_unexpected(MetadataError::invalid_time_range(range->to_solr_string()));
  }
  return convert(*parsed);
}

// The record of a parsed CMIP6, CMIP6Plus or CMIP7 path, built in place by
// `fill` (the record is the largest thing made per file, and every return
// below names `result`).
template <class Parsed>
tl::expected<Metadata, MetadataError> attribute_metadata(
    const Parsed& parsed, std::string_view root, AttributeFiles files,
    tl::expected<void, ExtractMetadataError> (*fill)(const Parsed&, std::string_view, bool,
                                                     Metadata&, AttributeCache&)) {
  tl::expected<Metadata, MetadataError> result;
  auto metadata = fill(parsed, root, files == AttributeFiles::Open, *result, AttributeCache::process());
  if (!metadata && metadata.error().kind() == ExtractMetadataError::Kind::NotCached) {
    result = tl::make_unexpected(MetadataError::not_cached());
  } else if (!metadata) {
    result = tl::make_unexpected(MetadataError::extract_metadata(
        metadata.error().message(), metadata.error().netcdf_error()));
  }
  return result;
}

}  // namespace

std::string MetadataError::message() const {
  switch (kind_) {
    case Kind::PrefixMismatch: return "Incorrect prefix for dataset: prefix not found";
    case Kind::NonUtf8Path: return "path is not utf-8";
    case Kind::InvalidTimeRange: return "time range is not a valid date range: " + text_;
    case Kind::NotCached: return "attributes not cached";
    case Kind::ExtractMetadata:
    case Kind::CmorPath:
    case Kind::EsgfPath:
    case Kind::Cmip6Path:
    case Kind::Cmip6PlusPath:
    case Kind::Cmip7Path:
    case Kind::CordexPath:
    case Kind::CordexCmip6Path:
    case Kind::CustomLayout: break;
  }
  return text_;
}

tl::expected<Metadata, MetadataError> Specification::metadata_from_path(
    std::string_view root, std::string_view relative_path, AttributeFiles files) const {
  switch (kind_) {
    case Kind::Cmor:
      return from_parsed(::drs::Cmip5::from_cmor_path(relative_path), MetadataError::cmor_path,
                         metadata_from_cmip5);
    case Kind::Cmip5:
      return from_parsed(::drs::Cmip5::from_esgf_path(relative_path), MetadataError::esgf_path,
                         metadata_from_cmip5);
    case Kind::Cmip6:
      return from_parsed(::drs::Cmip6::from_path(relative_path), MetadataError::cmip6_path,
                         [&](const ::drs::Cmip6& parsed) {
                           return attribute_metadata(parsed, root, files,
                                                     fill_metadata_from_cmip6);
                         });
    case Kind::Cmip6Plus:
      return from_parsed(::drs::Cmip6::from_cmip6plus_path(relative_path),
                         MetadataError::cmip6plus_path, [&](const ::drs::Cmip6& parsed) {
                           return attribute_metadata(parsed, root, files,
                                                     fill_metadata_from_cmip6);
                         });
    case Kind::Cmip7:
      return from_parsed(::drs::Cmip7::from_path(relative_path, ::drs::cmip7::start_below(root)),
                         MetadataError::cmip7_path, [&](const ::drs::Cmip7& parsed) {
                           return attribute_metadata(parsed, root, files,
                                                     fill_metadata_from_cmip7);
                         });
    case Kind::Cordex:
      return from_parsed(::drs::Cordex::from_path(relative_path), MetadataError::cordex_path,
                         metadata_from_cordex);
    case Kind::CordexCmip6:
      return from_parsed(::drs::CordexCmip6::from_path(relative_path),
                         MetadataError::cordex_cmip6_path, metadata_from_cordex_cmip6);
    case Kind::Custom:
      break;
  }
  // Kind::Custom, which always has its layout.
  return from_parsed(custom_->metadata_from_path(relative_path), MetadataError::custom_layout,
                     [](const Custom& parsed) { return parsed.to_metadata(); });
}

std::optional<DatasetIdentity> Specification::identity_of_path(
    std::string_view root, std::string_view relative_path) const {
  switch (kind_) {
    case Kind::Cmor:
      if (!::drs::Cmip5::from_cmor_path(relative_path)) return std::nullopt;
      return DatasetIdentity{};
    case Kind::Cmip5:
      if (!::drs::Cmip5::from_esgf_path(relative_path)) return std::nullopt;
      return DatasetIdentity{};
    case Kind::Cmip6: {
      const auto parsed = ::drs::Cmip6::from_path(relative_path);
      if (!parsed) return std::nullopt;
      return cmip6_identity(*parsed);
    }
    case Kind::Cmip6Plus: {
      const auto parsed = ::drs::Cmip6::from_cmip6plus_path(relative_path);
      if (!parsed) return std::nullopt;
      return cmip6_identity(*parsed);
    }
    case Kind::Cmip7: {
      const auto parsed =
          ::drs::Cmip7::from_path(relative_path, ::drs::cmip7::start_below(root));
      if (!parsed) return std::nullopt;
      return cmip7_identity(*parsed);
    }
    case Kind::Cordex: {
      const auto parsed = ::drs::Cordex::from_path(relative_path);
      if (!parsed) return std::nullopt;
      return cordex_identity(*parsed);
    }
    case Kind::CordexCmip6: {
      const auto parsed = ::drs::CordexCmip6::from_path(relative_path);
      if (!parsed) return std::nullopt;
      return cordex_cmip6_identity(*parsed);
    }
    case Kind::Custom:
      break;
  }
  const auto parsed = custom_->metadata_from_path(relative_path);
  if (!parsed) return std::nullopt;
  DatasetIdentity identity;
  identity.levels.assign(parsed->levels.begin(), parsed->levels.end());
  return identity;
}

std::string Specification::debug() const {
  switch (kind_) {
    case Kind::Cmor: return "Cmor";
    case Kind::Cmip5: return "Cmip5";
    case Kind::Cmip6: return "Cmip6";
    case Kind::Cmip6Plus: return "Cmip6Plus";
    case Kind::Cmip7: return "Cmip7";
    case Kind::Cordex: return "Cordex";
    case Kind::CordexCmip6: return "CordexCmip6";
    case Kind::Custom:
      return "Custom(" + custom_->debug() + ")";
  }
  return {};
}

tl::expected<Metadata, MetadataError> Dataset::metadata_from_path(std::string_view path,
                                                                 AttributeFiles files) const {
  const auto relative = path::strip_prefix(root_dir, path);
  if (!relative) return tl::make_unexpected(MetadataError::prefix_mismatch());
  auto metadata = drs_format.metadata_from_path(root_dir, *relative, files);
  if (!metadata) return metadata;
  path::prepend_root(root_dir, metadata->path);
  return metadata;
}

std::optional<DatasetIdentity> Dataset::identity_of_path(std::string_view path) const {
  const auto relative = path::strip_prefix(root_dir, path);
  if (!relative) return std::nullopt;
  return drs_format.identity_of_path(root_dir, *relative);
}

std::optional<std::string> Dataset::stored_identity_key(std::string_view path,
                                                        const IdentityFields& fields) const {
  const auto identity = identity_of_path(path);
  if (!identity) return std::nullopt;
  return identity_key(fields, *identity);
}

std::string Dataset::debug() const {
  return "Dataset { name: " + log::debug_str(name) + ", root_dir: " + log::debug_str(root_dir) +
         ", drs_format: " + drs_format.debug() + " }";
}

}  // namespace tesmo::layout
