/*
 * Flattens a parsed record of one of five path conventions into one common set of text views, and
 * writes that set out as a Solr JSON document, an identity or a Metadata. An assign() first calls
 * reset(), then fills the ten fields in the order of kFieldKeys; what has no field goes to the
 * member, region, grid label or levels. Joined texts live in buffers of the view itself. The views
 * therefore hold only until the next assign(), and no longer than the record's own texts.
 */
#include "tesmo/layout/metadata_view.h"

#include <algorithm>

#include <cstring>
#include <stdexcept>

#include "base/json_writer.h"
#include "document_text.h"
#include "identity_parts.h"

namespace tesmo::layout {

namespace {

// The fixed texts before each value of the document, in its order.
constexpr std::string_view kFileKey = R"({"file":")";
constexpr std::array<std::string_view, 10> kFieldKeys = {
    R"(","project":")",    R"(","product":")", R"(","institute":")",  R"(","model":")",
    R"(","experiment":")", R"(","time_frequency":")", R"(","realm":")", R"(","cmor_table":")",
    R"(","ensemble":")",   R"(","variable":")"};
constexpr std::string_view kVersionKey = R"(","version":")";
constexpr std::string_view kTimeKey = R"(","time":")";
constexpr std::string_view kDatasetKey = R"(","dataset":")";
constexpr std::string_view kEnd = R"("})";

// What a document is written of: fixed texts, copied as they are, and
// values, escaped where they need it.
struct Sizer {
  // Equals the bytes Copier will write, since value() counts texts as unescaped; Escaper may write
  // more.
  std::size_t size = 0;
  void fixed(std::string_view text) { size += text.size(); }
  void value(std::string_view text) { size += text.size(); }
};
struct Copier {
  // Next byte to write; nothing checks the end, so the room must have been measured with Sizer
  // over the same texts.
  char* p;
  void fixed(std::string_view text) {
    if (text.empty()) return;  // an empty view may have no data
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  }
  void value(std::string_view text) { fixed(text); }
};
struct Escaper {
  std::string& out;
  void fixed(std::string_view text) { out.append(text); }
  void value(std::string_view text) { json::append_escaped(out, text); }
};

}  // namespace

// Forgets the previous record, the root included, so a root has to be given after assign().
// Setting formed_size_ to zero lets new texts overwrite the old formed ones; long_text_ and
// many_levels_ keep their contents, which the flag and level_count_ put out of use.
void MetadataView::reset(std::string_view path) {
  root_ = {};
  relative_ = path;
  fields_ = {};
  version_.reset();
  time_range_.reset();
  member_ = {};
  region_ = {};
  grid_label_ = {};
  level_count_ = 0;
  extras_plain_ = true;
  path_plain_ = false;
  formed_size_ = 0;
  long_text_used_ = false;
}

// Joins the pieces with "-" and returns a view of the result in storage owned by this object. The
// list must not be empty, as the separator count is its size less one. For "s1960" and "r1i2p3f4"
// the size is 1 + 5 + 8 = 14; a single piece is copied without a separator.
std::string_view MetadataView::compose(std::initializer_list<std::string_view> pieces) {
  std::size_t size = pieces.size() - 1;
  for (const std::string_view piece : pieces) size += piece.size();
  char* at;
  if (size <= sizeof formed_ - formed_size_) {
    at = formed_ + formed_size_;
    formed_size_ += size;
  } else {
    // There is one overflow string, and resizing it again could move or overwrite the text an
    // earlier view points to.
    if (long_text_used_) throw std::logic_error("a record formed two long texts");
    long_text_used_ = true;
    long_text_.resize(size);
    at = long_text_.data();
  }
  char* p = at;
  bool first = true;
  for (const std::string_view piece : pieces) {
    if (!first) *p++ = '-';
    first = false;
    if (piece.empty()) continue;  // an empty view may have no data
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  return {at, size};
}

std::span<std::string_view> MetadataView::set_levels(std::size_t count) {
  level_count_ = count;
  if (count <= few_levels_.size()) return {few_levels_.data(), count};
  many_levels_.resize(count);
  return {many_levels_.data(), count};
}

void MetadataView::set_time_range(const std::optional<::drs::FileTimeRange>& range) {
  if (range) time_range_.emplace(TimeRange{range->start, range->end});
}

// One text that needs escaping sends the whole document through Escaper; the flag does not turn
// true again before reset().
void MetadataView::add_text(std::string_view text) {
  extras_plain_ = extras_plain_ && json::is_plain(text);
}

void MetadataView::assign(const ::drs::Cmip5& record) {
  reset(record.path);
  fields_ = {record.activity,
             record.product,
             record.institute,
             record.model,
             record.experiment,
             ::drs::cmip5::to_string(record.frequency),
             ::drs::cmip5::to_string(record.modeling_realm),
             record.mip_table,
             compose({record.ensemble.text().view()}),
             record.variable};
  version_ = record.version;
  set_time_range(record.time_range);
}

void MetadataView::assign(const ::drs::Cordex& record) {
  reset(record.path);
  fields_ = {record.activity,
             record.domain,
             record.institution,
             compose({record.driving_model, record.rcm_name, record.rcm_version}),
             record.experiment,
             ::drs::cordex::to_string(record.frequency),
             "atmos",
             "atmos",
             compose({record.ensemble.text().view()}),
             record.variable};
  version_ = record.version;
  set_time_range(record.time_range);
  // The product slot holds the domain here, so the record's own product becomes a level and still
  // counts in same_identity().
  set_levels(1)[0] = record.product;
}

void MetadataView::assign(const ::drs::CordexCmip6& record) {
  reset(record.path);
  fields_ = {record.project_id,
             record.domain_id,
             record.institution_id,
             compose({record.driving_source_id, record.source_id, record.version_realization}),
             record.driving_experiment_id,
             record.frequency,
             "atmos",
             "atmos",
             compose({record.driving_variant_label.text().view()}),
             record.variable_id};
  version_ = record.version;
  set_time_range(record.time_range);
  set_levels(1)[0] = record.activity_id;
}

void MetadataView::assign(const ::drs::Cmip6& record, std::string_view frequency,
                          std::string_view realm) {
  reset(record.path);
  // A local that ends with this function, so the fields may not view it directly: compose() copies
  // its characters into the object.
  const ::drs::LabelText label = record.member_id.variant_label.text();
  fields_ = {record.mip_era,
             record.activity_id,
             record.institution_id,
             record.source_id,
             record.experiment_id,
             frequency,
             realm,
             record.table_id,
             compose({label.view()}),
             record.variable_id};
  // These two come from the caller and not from the path, so a plain path says nothing about them.
  add_text(frequency);
  add_text(realm);
  version_ = record.version;
  set_time_range(record.time_range);
  // Without a subexperiment member_ stays empty, and the label is found in the ensemble field
  // alone.
  if (record.member_id.subexperiment_id) {
    member_ = compose({*record.member_id.subexperiment_id, label.view()});
  }
  grid_label_ = record.grid_label;
}

void MetadataView::assign(const ::drs::Cmip7& record, std::string_view realm) {
  reset(record.path);
  fields_ = {"CMIP7",
             record.activity_id,
             record.institution_id,
             record.source_id,
             record.experiment_id,
             record.frequency,
             realm,
             record.branding_suffix,
             record.variant_label.text,
             record.variable_id};
  add_text(realm);
  version_ = record.version;
  set_time_range(record.time_range);
  region_ = record.region;
  grid_label_ = record.grid_label;
}

// A relative_ that starts with "/" is absolute and replaces the root. Otherwise "/data" and
// "a/b.nc" give "/data/a/b.nc", "/data/" gets no second separator, and an empty root adds nothing.
std::string MetadataView::path() const {
  if (!relative_.empty() && relative_.front() == '/') return std::string(relative_);
  const bool slash = !root_.empty() && root_.back() != '/';
  std::string out;
  out.reserve(root_.size() + 1 + relative_.size());
  out.append(root_);
  if (slash) out.push_back('/');
  out.append(relative_);
  return out;
}

void MetadataView::append_solr_json(std::string& out, std::string_view dataset_name) const {
  // The view in time may point into this buffer, so it has to live until the last write() is done.
  char time_text[kMaxRange];
  const std::string_view time =
      time_range_ ? std::string_view(time_text, write_solr_range(time_text, *time_range_) -
                                                    time_text)
                  : kAllTime;
  // The path as path(): the root, a separator where it needs one, the
  // relative path.
  const bool rooted = relative_.empty() || relative_.front() != '/';
  const std::string_view root = rooted ? root_ : std::string_view();
  const bool slash = !root.empty() && root.back() != '/';
  const auto write = [&](auto& to) {
    to.fixed(kFileKey);
    to.value(root);
    if (slash) to.fixed("/");
    to.value(relative_);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      to.fixed(kFieldKeys[i]);
      to.value(fields_[i]);
    }
    if (version_) {
      to.fixed(kVersionKey);
      to.value(*version_);
    }
    to.fixed(kTimeKey);
    to.fixed(time);
    to.fixed(kDatasetKey);
    to.value(dataset_name);
    to.fixed(kEnd);
  };
  // Every field is a view into the path, a constant, a text formed of path
  // texts, digits and "-", or a text outside the path that assign() looked
  // at: when the path and the dataset's name need no escape, nothing does.
  if (!(extras_plain_ && (path_plain_ || (json::is_plain(root) && json::is_plain(relative_))) &&
        json::is_plain(dataset_name))) {
    Escaper escaper{out};
    write(escaper);
    return;
  }
  Sizer sizer;
  write(sizer);
  // The first pass measured; the second fills exactly that room behind what out already held. The
  // pointer is taken after resize(), which may move the storage, so no text passed in may view out
  // itself.
  const std::size_t at = out.size();
  out.resize(at + sizer.size);
  Copier copier{out.data() + at};
  write(copier);
}

// Path, version and time range are left out, so files of two versions of a dataset compare equal.
// Levels must agree in number and order.
bool MetadataView::same_identity(const MetadataView& other) const {
  const std::span<const std::string_view> levels = this->levels();
  const std::span<const std::string_view> other_levels = other.levels();
  return fields_ == other.fields_ && member_ == other.member_ && region_ == other.region_ &&
         grid_label_ == other.grid_label_ &&
         std::equal(levels.begin(), levels.end(), other_levels.begin(), other_levels.end());
}

IdentityDigest MetadataView::identity_digest() const {
  return identity_parts::digest(fields_, identity_ref());
}

std::string MetadataView::identity_key() const {
  return identity_parts::key_text(fields_, identity_ref());
}

std::string MetadataView::unversioned_identifier() const {
  return identity_parts::dotted_text(fields_, identity_ref());
}

DatasetIdentity MetadataView::identity() const {
  DatasetIdentity identity;
  identity.member.assign(member_);
  identity.region.assign(region_);
  identity.grid_label.assign(grid_label_);
  const std::span<const std::string_view> levels = this->levels();
  identity.levels.assign(levels.begin(), levels.end());
  return identity;
}

Metadata MetadataView::to_metadata() const {
  Metadata m;
  m.path = path();
  // The indexes follow kFieldKeys: 5 is the frequency, 7 the table, 8 the ensemble.
  m.project.assign(fields_[0]);
  m.product.assign(fields_[1]);
  m.institute.assign(fields_[2]);
  m.model.assign(fields_[3]);
  m.experiment.assign(fields_[4]);
  m.time_frequency.assign(fields_[5]);
  m.realm.assign(fields_[6]);
  m.cmor_table.assign(fields_[7]);
  m.ensemble.assign(fields_[8]);
  m.variable.assign(fields_[9]);
  if (version_) m.version.emplace(*version_);
  m.time_range = time_range_;
  m.identity = identity();
  return m;
}

}  // namespace tesmo::layout
