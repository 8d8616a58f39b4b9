/*
 * Turns the path of a file into its metadata or identity according to the dataset's format. A
 * Dataset strips its root from the path and hands the rest to its Specification, which picks the
 * grammar, or the CustomPlan for a custom layout, and fills a MetadataView. CMIP6, CMIP6Plus and
 * CMIP7 also need attributes of the file, which come through the process-wide AttributeCache and
 * may open it. The identity functions work from the path alone and open nothing.
 */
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

// Converts the record of a path that a layout's grammar parsed into `parsed`,
// or returns the error `refused` made of the grammar's message. The search
// index stores "time" as a date range and refuses the whole batch for one
// value it cannot read, so a file with such a range is refused here
// instead, before `convert` (which may open the file) is called.
template <class Parsed, class Error, class Convert>
tl::expected<void, MetadataError> from_parsed(const tl::expected<Parsed, Error>& parsed,
                                              MetadataError (*refused)(std::string),
                                              Convert&& convert) {
  if (!parsed) return tl::make_unexpected(refused(parsed.error().message()));
  // A record without a time range skips the check and goes straight to the conversion.
  const auto range = time_range_of(parsed->time_range);
  if (range && !range->is_valid_date_range()) {
    return tl::make_unexpected(MetadataError::invalid_time_range(range->to_solr_string()));
  }
  return convert(*parsed);
}

// The conversion of a parsed CMIP6, CMIP6Plus or CMIP7 path, whose
// attributes `view` finds.
template <class Parsed>
tl::expected<void, MetadataError> attribute_view(
    const Parsed& parsed, std::string_view root, AttributeFiles files, MetadataView& out,
    tl::expected<void, ExtractMetadataError> (*view)(const Parsed&, std::string_view, bool,
                                                     MetadataView&, AttributeCache&)) {
  // `view` is view_cmip6 or view_cmip7, so one body handles the errors of both. The process-wide
  // cache is used because `out` keeps viewing its entry after this call.
  auto found = view(parsed, root, files == AttributeFiles::Open, out, AttributeCache::process());
  if (found) return {};
  // Kept apart from real failures, so that a caller who passed something other than
  // AttributeFiles::Open can tell that the file was merely not looked into and may ask again with
  // Open.
  if (found.error().kind() == ExtractMetadataError::Kind::NotCached) {
    return tl::make_unexpected(MetadataError::not_cached());
  }
  // The netCDF description goes along separately, because message() leaves it out; for the other
  // kinds it is empty.
  return tl::make_unexpected(
      MetadataError::extract_metadata(found.error().message(), found.error().netcdf_error()));
}

// The conversion of a layout without attributes.
struct Assign {
  MetadataView& out;
  template <class Parsed>
  tl::expected<void, MetadataError> operator()(const Parsed& parsed) const {
    out.assign(parsed);
    return {};
  }
};

// The identity parts of a parsed path, from the record alone: the
// attributes, which are no part of it, are left empty.
template <class Parsed, class... Attributes>
std::optional<DatasetIdentity> identity_of(const Parsed& parsed, Attributes... attributes) {
  // The caller passes one empty text for each attribute the record's assign() expects: two for
  // CMIP6 and CMIP6Plus (frequency and realm), one for CMIP7 (realm), none for the CORDEX formats.
  MetadataView view;
  view.assign(parsed, attributes...);
  return view.identity();
}

}  // namespace

// Keeps a custom layout together with the plan that views it. `layout` must stay declared before
// `plan`, since members are initialised in that order and the plan is built from the finished
// layout. Copying is deleted because the plan of a copy would still view the layout of the source;
// Specification holds the object through a shared pointer instead.
struct Specification::CustomFormat {
  explicit CustomFormat(CustomLayout l) : layout(std::move(l)), plan(layout) {}
  CustomFormat(const CustomFormat&) = delete;
  CustomFormat& operator=(const CustomFormat&) = delete;

  const CustomLayout layout;
  const CustomPlan plan;  // views `layout`
};

// custom_ is set exactly when the kind is Custom, and the code after the switches below relies on
// that when it dereferences custom_ without a test. The empty layout used here names no field and
// so refuses every path; ConfigBuilder::build replaces it with the real one.
Specification::Specification(Kind kind)
    : kind_(kind),
      custom_(kind == Kind::Custom ? std::make_shared<const CustomFormat>(CustomLayout{})
                                   : nullptr) {}

Specification::Specification(CustomLayout layout)
    : kind_(Kind::Custom), custom_(std::make_shared<const CustomFormat>(std::move(layout))) {}

// Null for every format but Custom. The pointer refers to the shared layout, not to a copy.
const CustomLayout* Specification::custom() const { return custom_ ? &custom_->layout : nullptr; }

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
  // The kinds that reach this line carry their whole message in text_, such as the text of the
  // grammar that refused the path.
  return text_;
}

// Reads into a view and then copies it into an owned record, which may outlive both arguments. The
// root is not recorded in the view here; Dataset::view_from_path does that.
tl::expected<Metadata, MetadataError> Specification::metadata_from_path(
    std::string_view root, std::string_view relative_path, AttributeFiles files) const {
  MetadataView view;
  if (auto viewed = view_from_path(root, relative_path, view, files); !viewed) {
    return tl::make_unexpected(std::move(viewed.error()));
  }
  return view.to_metadata();
}

tl::expected<void, MetadataError> Specification::view_from_path(std::string_view root,
                                                                std::string_view relative_path,
                                                                MetadataView& out,
                                                                AttributeFiles files) const {
  // Every case but Custom returns from within the switch. After an error the contents of `out` are
  // not to be used: the time range of a custom path, for one, is checked when `out` is already
  // filled.
  switch (kind_) {
    case Kind::Cmor:
      return from_parsed(::drs::Cmip5::from_cmor_path(relative_path), MetadataError::cmor_path,
                         Assign{out});
    case Kind::Cmip5:
      return from_parsed(::drs::Cmip5::from_esgf_path(relative_path), MetadataError::esgf_path,
                         Assign{out});
    case Kind::Cmip6:
      return from_parsed(::drs::Cmip6::from_path(relative_path), MetadataError::cmip6_path,
                         [&](const ::drs::Cmip6& parsed) {
                           return attribute_view(parsed, root, files, out, view_cmip6);
                         });
    case Kind::Cmip6Plus:
      // CMIP6Plus shares the record type and view_cmip6 with CMIP6; only the grammar and the kind
      // of error differ.
      return from_parsed(::drs::Cmip6::from_cmip6plus_path(relative_path),
                         MetadataError::cmip6plus_path, [&](const ::drs::Cmip6& parsed) {
                           return attribute_view(parsed, root, files, out, view_cmip6);
                         });
    case Kind::Cmip7:
      // This grammar also depends on the root, through start_below(). identity_of_path must pass
      // the same start, or the two functions could read one path differently.
      return from_parsed(::drs::Cmip7::from_path(relative_path, ::drs::cmip7::start_below(root)),
                         MetadataError::cmip7_path, [&](const ::drs::Cmip7& parsed) {
                           return attribute_view(parsed, root, files, out, view_cmip7);
                         });
    case Kind::Cordex:
      return from_parsed(::drs::Cordex::from_path(relative_path), MetadataError::cordex_path,
                         Assign{out});
    case Kind::CordexCmip6:
      return from_parsed(::drs::CordexCmip6::from_path(relative_path),
                         MetadataError::cordex_cmip6_path, Assign{out});
    case Kind::Custom:
      break;
  }
  // Kind::Custom, which always has its layout. Its time range is checked
  // after the read, which finds it.
  if (auto read = custom_->plan.read(relative_path, out); !read) {
    return tl::make_unexpected(MetadataError::custom_layout(read.error().message()));
  }
  // A custom path without a time range passes, as it does in from_parsed.
  if (const auto& range = out.time_range(); range && !range->is_valid_date_range()) {
    return tl::make_unexpected(MetadataError::invalid_time_range(range->to_solr_string()));
  }
  return {};
}

std::optional<DatasetIdentity> Specification::identity_of_path(
    std::string_view root, std::string_view relative_path) const {
  // Only the grammar or the layout decides here. Attributes are not fetched and the date range is
  // not checked, so a path can have an identity although view_from_path refuses it.
  switch (kind_) {
    case Kind::Cmor:
      if (!::drs::Cmip5::from_cmor_path(relative_path)) return std::nullopt;
      // The path fits, but these two formats contribute no identity parts of their own. The empty
      // identity differs from nullopt, which means that the path did not parse.
      return DatasetIdentity{};
    case Kind::Cmip5:
      if (!::drs::Cmip5::from_esgf_path(relative_path)) return std::nullopt;
      return DatasetIdentity{};
    case Kind::Cmip6: {
      const auto parsed = ::drs::Cmip6::from_path(relative_path);
      if (!parsed) return std::nullopt;
      // Frequency and realm are left empty, so no file is opened; neither is part of the identity.
      return identity_of(*parsed, std::string_view(), std::string_view());
    }
    case Kind::Cmip6Plus: {
      const auto parsed = ::drs::Cmip6::from_cmip6plus_path(relative_path);
      if (!parsed) return std::nullopt;
      return identity_of(*parsed, std::string_view(), std::string_view());
    }
    case Kind::Cmip7: {
      const auto parsed =
          ::drs::Cmip7::from_path(relative_path, ::drs::cmip7::start_below(root));
      if (!parsed) return std::nullopt;
      // Only the realm is left empty, because a CMIP7 path states its frequency itself.
      return identity_of(*parsed, std::string_view());
    }
    case Kind::Cordex: {
      const auto parsed = ::drs::Cordex::from_path(relative_path);
      if (!parsed) return std::nullopt;
      return identity_of(*parsed);
    }
    case Kind::CordexCmip6: {
      const auto parsed = ::drs::CordexCmip6::from_path(relative_path);
      if (!parsed) return std::nullopt;
      return identity_of(*parsed);
    }
    case Kind::Custom:
      break;
  }
  MetadataView view;
  if (!custom_->plan.read(relative_path, view)) return std::nullopt;
  return view.identity();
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
      return "Custom(" + custom_->layout.debug() + ")";
  }
  return {};
}

// Goes through the Dataset's own view_from_path rather than Specification::metadata_from_path, so
// that the view has its root set before it is copied.
tl::expected<Metadata, MetadataError> Dataset::metadata_from_path(std::string_view path,
                                                                 AttributeFiles files) const {
  MetadataView view;
  if (auto viewed = view_from_path(path, view, files); !viewed) {
    return tl::make_unexpected(std::move(viewed.error()));
  }
  return view.to_metadata();
}

tl::expected<void, MetadataError> Dataset::view_from_path(std::string_view path, MetadataView& out,
                                                          AttributeFiles files) const {
  // From here on the format sees only the part below the root; a path that does not lie below
  // root_dir is refused before any grammar is tried.
  const auto relative = path::strip_prefix(root_dir, path);
  if (!relative) return tl::make_unexpected(MetadataError::prefix_mismatch());
  if (auto viewed = drs_format.view_from_path(root_dir, *relative, out, files); !viewed) {
    return viewed;
  }
  // Set last, after the format has filled the view: a custom read, for one, begins with
  // out.reset(). After an error the root is not set.
  out.set_root(root_dir);
  return {};
}

// Gives nullopt both for a path outside the root and for one that the format refuses; a caller who
// needs the reason has to use view_from_path.
std::optional<DatasetIdentity> Dataset::identity_of_path(std::string_view path) const {
  const auto relative = path::strip_prefix(root_dir, path);
  if (!relative) return std::nullopt;
  return drs_format.identity_of_path(root_dir, *relative);
}

// Combines the fields the caller supplies with the identity read from the path, so the key can be
// rebuilt without opening the file. The fields are not compared with the path.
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
