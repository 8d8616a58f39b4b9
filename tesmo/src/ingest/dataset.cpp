/*
 * Turns the path of a file into its metadata record, following the directory layout of the dataset
 * it belongs to. Dataset strips its root from the path and hands the rest to its Specification,
 * which picks the parser by kind, checks the time range and builds the record; Dataset then puts
 * the root back in front of the record's path. Whatever goes wrong on the way comes back as a
 * MetadataError, whose kind callers use to choose between skipping the file and trying it again.
 */
#include "tesmo/ingest/dataset.h"

#include <drs/cmip5.h>
#include <drs/cmip6.h>
#include <drs/cordex.h>

#include "tesmo/ingest/cmip6_attrs.h"
#include "tesmo/ingest/path.h"
#include "tesmo/log.h"

namespace tesmo::ingest {

namespace {

MetadataError error(MetadataError::Kind kind, std::string text) {
  return MetadataError{kind, std::move(text)};
}

// The search index stores "time" as a date range and refuses the whole batch
// for one value it cannot read, so such a file is refused here instead.
tl::expected<void, MetadataError> check_time_range(const std::optional<TimeRange>& range) {
  // A file without a time range passes: there is no value that the index could refuse.
  if (!range || range->is_valid_date_range()) return {};
  return tl::make_unexpected(error(MetadataError::Kind::InvalidTimeRange, range->to_solr_string()));
}

// Brings the range of the drs library into the type that check_time_range() takes; an absent range
// stays absent.
std::optional<TimeRange> time_range_of(const std::optional<::drs::FileTimeRange>& range) {
  if (!range) return std::nullopt;
  return TimeRange{range->start, range->end};
}

}  // namespace

std::string MetadataError::message() const {
  switch (kind) {
    case Kind::AbsolutePath: return "error getting absolute path: " + text;
    case Kind::InvalidDrsFile: return "Not a valid DRS file: " + text;
    case Kind::PrefixMismatch: return "Incorrect prefix for dataset: prefix not found";
    case Kind::NonUtf8Path: return "path is not utf-8";
    case Kind::InvalidTimeRange: return "time range is not a valid date range: " + text;
    case Kind::NotCached: return "attributes not cached";
    // For these kinds the text is already a complete message from the parser or the attribute
    // reader, so it gets no prefix.
    case Kind::ExtractMetadata:
    case Kind::CmorPath:
    case Kind::EsgfPath:
    case Kind::Cmip6Path:
    case Kind::CordexPath:
    case Kind::CustomLayout: return text;
  }
  // The switch has no default, so a compiler that checks enum switches can point out a kind added
  // without a message; such a value would show its bare text.
  return text;
}

// Expects a path already relative to `root`. Only the Cmip6 branch uses `root` and `files`; the
// other layouts work from the path alone. Each branch checks the time range before it builds the
// record, so a refused file never yields one.
tl::expected<Metadata, MetadataError> Specification::metadata_from_path(
    std::string_view root, std::string_view relative_path, AttributeFiles files) const {
  switch (kind) {
    case Kind::Cmor: {
      auto parsed = ::drs::Cmip5::from_cmor_path(relative_path);
      if (!parsed)
        return tl::make_unexpected(error(MetadataError::Kind::CmorPath, parsed.error().message()));
      if (auto ok = check_time_range(time_range_of(parsed->time_range)); !ok) {
        return tl::make_unexpected(ok.error());
      }
      return metadata_from_cmip5(*parsed);
    }
    case Kind::Cmip5: {
      auto parsed = ::drs::Cmip5::from_esgf_path(relative_path);
      if (!parsed)
        return tl::make_unexpected(error(MetadataError::Kind::EsgfPath, parsed.error().message()));
      if (auto ok = check_time_range(time_range_of(parsed->time_range)); !ok) {
        return tl::make_unexpected(ok.error());
      }
      return metadata_from_cmip5(*parsed);
    }
    case Kind::Cmip6: {
      auto parsed = ::drs::Cmip6::from_path(relative_path);
      if (!parsed)
        return tl::make_unexpected(error(MetadataError::Kind::Cmip6Path, parsed.error().message()));
      // Checked before the attribute cache, so a refused file opens nothing.
      if (auto ok = check_time_range(time_range_of(parsed->time_range)); !ok) {
        return tl::make_unexpected(ok.error());
      }
      auto metadata = metadata_from_cmip6(*parsed, root, files == AttributeFiles::Open);
      // Kept apart from ExtractMetadata because nothing is wrong with the file: a caller that
      // asked for cached attributes only can convert it again with AttributeFiles::Open, whereas
      // the other errors make it a skipped file.
      if (!metadata && metadata.error().kind == ExtractMetadataError::Kind::NotCached) {
        return tl::make_unexpected(error(MetadataError::Kind::NotCached, {}));
      }
      if (!metadata) {
        MetadataError e = error(MetadataError::Kind::ExtractMetadata, metadata.error().message());
        // Moved out only after message() has been read from the same error, and kept as a separate
        // cause so that it can be logged beside the message.
        e.cause = std::move(metadata.error().netcdf_error);
        return tl::make_unexpected(std::move(e));
      }
      return std::move(*metadata);
    }
    case Kind::Cordex: {
      auto parsed = ::drs::Cordex::from_path(relative_path);
      if (!parsed)
        return tl::make_unexpected(
            error(MetadataError::Kind::CordexPath, parsed.error().message()));
      if (auto ok = check_time_range(time_range_of(parsed->time_range)); !ok) {
        return tl::make_unexpected(ok.error());
      }
      return metadata_from_cordex(*parsed);
    }
    case Kind::Custom: {
      // The configuration always gives a custom dataset its layout; without
      // one, the empty layout rejects every path.
      static const CustomLayout kEmptyLayout;
      const CustomLayout& layout = custom ? *custom : kEmptyLayout;
      auto parsed = layout.metadata_from_path(relative_path);
      if (!parsed)
        return tl::make_unexpected(
            error(MetadataError::Kind::CustomLayout, parsed.error().message()));
      // A custom layout already yields the range as a TimeRange, so it needs no time_range_of().
      if (auto ok = check_time_range(parsed->time_range); !ok)
        return tl::make_unexpected(ok.error());
      return parsed->to_metadata();
    }
  }
  // Reached only with a kind that no case above handles, since each case returns.
  return tl::make_unexpected(
      error(MetadataError::Kind::InvalidDrsFile, std::string(relative_path)));
}

std::string Specification::debug() const {
  switch (kind) {
    case Kind::Cmor: return "Cmor";
    case Kind::Cmip5: return "Cmip5";
    case Kind::Cmip6: return "Cmip6";
    case Kind::Cordex: return "Cordex";
    case Kind::Custom:
      // A missing layout prints as an empty one, matching the fallback in metadata_from_path().
      return "Custom(" + (custom ? custom->debug() : CustomLayout{}.debug()) + ")";
  }
  return {};
}

tl::expected<Metadata, MetadataError> Dataset::metadata_from_path(std::string_view path,
                                                                 AttributeFiles files) const {
  const auto relative = strip_prefix(root_dir, path);
  // A path outside the root fails before any parser sees it. The text stays empty because the
  // message for this kind is fixed.
  if (!relative) return tl::make_unexpected(error(MetadataError::Kind::PrefixMismatch, {}));
  auto metadata = drs_format.metadata_from_path(root_dir, *relative, files);
  if (!metadata) return metadata;
  // The parsers saw only the relative path, so without this step the record would not say where
  // the file lies.
  metadata->path = join(root_dir, metadata->path);
  return metadata;
}

std::string Dataset::debug() const {
  return "Dataset { name: " + log::debug_str(name) + ", root_dir: " + log::debug_str(root_dir) +
         ", drs_format: " + drs_format.debug() + " }";
}

}  // namespace tesmo::ingest
