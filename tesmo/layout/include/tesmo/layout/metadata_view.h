#pragma once
// One file's metadata record as views into its path, and what is made of it
// without copying its texts: the search document, written straight into the
// caller's buffer, and the identity's digest.

#include <drs/cmip5.h>
#include <drs/cmip6.h>
#include <drs/cmip7.h>
#include <drs/cordex.h>
#include <drs/cordex_cmip6.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/layout/metadata.h"

namespace tesmo::layout {

class CustomPlan;

/// The record of a file, as Metadata holds it, with every text a view: into
/// the path (the relative path that the layout's grammar parsed, and the
/// dataset root in front of it), into the dataset's configuration (a custom
/// layout's defaults), into the attribute cache it was converted through
/// (CMIP6 and CMIP7 attributes, which the cache keeps in place for its
/// lifetime; the program's cache lives as long as the process, and a record
/// must never outlive the cache it came from), into constant vocabularies (the
/// lower-cased CMIP5 and CORDEX frequency and realm), or into the record
/// itself for the few texts the path does not hold as written (an ensemble
/// without its leading zeros, a CMIP6 member identifier, a CORDEX model made
/// of three directory names). Made for reuse: a converter keeps one and
/// assigns every file to it, which takes the heap only for a model name too
/// long for the record's own buffer or a custom layout of many levels, and
/// keeps that memory for the next file.
///
/// The views stay valid while the path text, the dataset and the record are
/// neither changed nor destroyed (a moved std::string may carry a short text
/// inside itself: its views go with the old object). Not copied nor moved,
/// since some views point into the record itself. Used by one thread at a
/// time; its const functions may be called from several at once.
class MetadataView {
 public:
  MetadataView() = default;
  MetadataView(const MetadataView&) = delete;
  MetadataView& operator=(const MetadataView&) = delete;

  /// Each conversion replaces what the record held with the record of one
  /// parsed path, converted as the owned record is (see metadata_from_cmip5
  /// and the others): the path stays relative until set_root().
  void assign(const ::drs::Cmip5& record);
  void assign(const ::drs::Cordex& record);
  void assign(const ::drs::CordexCmip6& record);
  /// A CMIP6 or CMIP6Plus record; `frequency` and `realm` are the file's
  /// attributes, which must stay valid as long as the record's views.
  void assign(const ::drs::Cmip6& record, std::string_view frequency, std::string_view realm);
  /// A CMIP7 record with the file's attribute `realm`.
  void assign(const ::drs::Cmip7& record, std::string_view realm);

  /// Puts the dataset root in front of the relative path, as
  /// path::prepend_root() does: the path is then `root`, a "/" unless the
  /// root is empty or ends with one, and the relative path (which alone
  /// stands when it begins with "/").
  void set_root(std::string_view root) { root_ = root; }

  /// Notes that the record's whole path, the root and the relative path,
  /// was found to need no escape (json::is_plain), so that
  /// append_solr_json() does not look at it again. Holds until the next
  /// conversion.
  void set_path_plain() { path_plain_ = true; }

  /// Whether the record's identity is `other`'s: the same fields and the
  /// same identity parts (member, region, grid label, levels), so that the
  /// two share identity_digest().
  bool same_identity(const MetadataView& other) const;

  /// The root given to set_root() and the relative path: together the
  /// record's path.
  std::string_view root() const { return root_; }
  std::string_view relative_path() const { return relative_; }
  /// The record's path as one text.
  std::string path() const;
  /// The ten text fields from project to variable.
  const IdentityFields& fields() const { return fields_; }
  std::optional<std::string_view> version() const { return version_; }
  const std::optional<TimeRange>& time_range() const { return time_range_; }
  /// The parts of the identity that the document does not carry, as
  /// DatasetIdentity holds them.
  std::string_view member() const { return member_; }
  std::string_view region() const { return region_; }
  std::string_view grid_label() const { return grid_label_; }
  std::span<const std::string_view> levels() const { return {level_data(), level_count_}; }

  /// Appends the search document to `out`, byte for byte what
  /// Metadata::append_solr_json() of to_metadata() appends: the members in
  /// their order with the same escapes. A record whose texts need no escape
  /// (the common case, found by one pass over each text) is written in one
  /// piece from its constant key fragments and its views.
  void append_solr_json(std::string& out, std::string_view dataset_name) const;
  /// identity_digest() of the record: its identity_key() streamed into the
  /// digest without being kept.
  IdentityDigest identity_digest() const;
  /// identity_key() of the record.
  std::string identity_key() const;
  /// unversioned_identifier() of the record, the dotted text that explain and
  /// the trace lines show.
  std::string unversioned_identifier() const;
  DatasetIdentity identity() const;
  /// The owned record, with the full path once set_root() was called.
  Metadata to_metadata() const;

 private:
  friend class CustomPlan;

  // A view of the identity parts for the templates that the owned record
  // shares (identity_parts.h).
  struct IdentityRef {
    std::string_view member;
    std::string_view region;
    std::string_view grid_label;
    std::span<const std::string_view> levels;
  };
  IdentityRef identity_ref() const { return {member_, region_, grid_label_, levels()}; }

  // Empties every field but the root; `path` becomes the relative path.
  void reset(std::string_view path);
  // Joins `pieces` with "-" into the record's own buffer, or into
  // `long_text_` when the buffer has no room left. Only a CORDEX model can
  // be that long, so that one text of a record at most goes there.
  std::string_view compose(std::initializer_list<std::string_view> pieces);
  // Room for `count` levels, which the caller fills.
  std::span<std::string_view> set_levels(std::size_t count);
  const std::string_view* level_data() const {
    return level_count_ <= few_levels_.size() ? few_levels_.data() : many_levels_.data();
  }
  void set_time_range(const std::optional<::drs::FileTimeRange>& range);
  // Notes a text that lies outside the path, which the path's check does
  // not cover.
  void add_text(std::string_view text);

  std::string_view root_;
  std::string_view relative_;
  IdentityFields fields_{};
  std::optional<std::string_view> version_;
  std::optional<TimeRange> time_range_;
  std::string_view member_;
  std::string_view region_;
  std::string_view grid_label_;
  std::array<std::string_view, 4> few_levels_{};
  std::vector<std::string_view> many_levels_;  // for more levels than few_levels_ holds
  std::size_t level_count_ = 0;
  // Whether the texts outside the path (attributes, defaults) need no escape.
  bool extras_plain_ = true;
  bool path_plain_ = false;  // see set_path_plain()
  // Formed texts: ensemble labels (at most 44 bytes), a member identifier
  // (at most 62), a CORDEX model where there is room.
  char formed_[160];
  std::size_t formed_size_ = 0;
  std::string long_text_;
  bool long_text_used_ = false;
};

}  // namespace tesmo::layout
