#pragma once
// A catalogue of the walked files for intake-esm: a gzip-compressed CSV
// table with one row per file and a JSON descriptor in the form of the ESM
// collection specification 0.1.0, written side by side as PREFIX.csv.gz and
// PREFIX.json.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/layout/dataset.h"
#include "tesmo/layout/latest_versions.h"
#include "tesmo/layout/metadata.h"
#include "base/os_error.h"
#include "base/pending_file.h"
#include "base/unique_fd.h"

namespace tesmo::catalog::gzip {
class CompressPool;
class MemberWriter;
}  // namespace tesmo::catalog::gzip

namespace tesmo::catalog {

/// The columns of the table, in order. Those after `latest` came later and
/// are appended, so that readers who select columns by position are unaffected.
inline constexpr std::array<std::string_view, 20> kCatalogColumns = {
    "path",  "dataset",        "project", "product",    "institute", "model",
    "experiment", "time_frequency", "realm", "cmor_table", "ensemble",  "variable",
    "version", "time_start",   "time_end", "latest",    "member_id", "grid_label",
    "group_id", "region"};

/// Appends the row of `record` in the dataset `dataset_name`, ended by "\n":
/// the time columns hold the search document's text of the range's ends
/// (empty without a range), `version` is empty without one, `latest` is
/// "true" or "false"; `member_id` is the CMIP6 member identifier (the
/// ensemble for the other layouts), `grid_label` the grid label of CMIP6,
/// CMIP6Plus and CMIP7 (empty for the others), `group_id` the dataset
/// version the row belongs to (catalog_group), never empty, and `region` the
/// CMIP7 region (empty for the others). A version that is present but empty is written as a
/// quoted empty field, which readers see as empty too, so that rereading the
/// row tells it apart from an absent one.
void append_catalog_row(std::string& out, const layout::Metadata& record, std::string_view dataset_name,
                        bool latest);

/// What the descriptor says besides its fixed parts.
struct CatalogDescription {
  std::string id;            // the file name of the prefix
  std::string catalog_file;  // the table's file name, found beside the descriptor
  std::vector<std::string> datasets;
};

/// The descriptor's JSON text (indented, ending with "\n").
std::string catalog_descriptor(const CatalogDescription& description);

struct CatalogError {
  enum class Kind { Create, Write, Publish };
  Kind kind = Kind::Write;
  std::string path;  // the file of the catalogue concerned
  OsError error;
  /// "cannot write the catalogue {path}", "error writing the catalogue
  /// {path}" or "cannot move the catalogue into place at {path}".
  std::string message() const;
  /// The OS error's text.
  std::vector<std::string> sources() const;
};

/// One dataset's rows in walk order, compressed into a temporary file beside
/// the catalogue that is unlinked at once (so that nothing is left behind
/// whatever happens). Used by one thread.
class CatalogPart {
 public:
  ~CatalogPart();
  CatalogPart(const CatalogPart&) = delete;
  CatalogPart& operator=(const CatalogPart&) = delete;

  /// Adds the row of `record`. `decision` is what offering its version to
  /// the walk's latest-version map decided (nullopt for a record without a
  /// version); until finish(), a row is latest unless it was Older.
  tl::expected<void, CatalogError> add(const layout::Metadata& record,
                                       std::optional<layout::VersionDecision> decision);
  /// Ends the part once the walk is over. When a version was overtaken
  /// during the walk (a Newer decision), the rows are read back and `latest`
  /// is decided again against the highest versions in `versions`.
  tl::expected<void, CatalogError> finish(const layout::LatestVersions& versions);

  const std::string& dataset() const { return dataset_.name; }
  uint32_t rows() const { return rows_; }

 private:
  friend class CatalogOutput;
  CatalogPart(gzip::CompressPool& pool, std::string path, std::string temp_pattern, UniqueFd fd,
              layout::Dataset dataset);
  tl::expected<void, CatalogError> redecide_latest(const layout::LatestVersions& versions);
  CatalogError error(OsError e) const;

  gzip::CompressPool& pool_;
  std::string path_;          // the catalogue's table, for messages
  std::string temp_pattern_;  // for mkstemp: a hidden name beside the table
  UniqueFd fd_;
  layout::Dataset dataset_;  // its layout tells the identity of a row again
  std::unique_ptr<gzip::MemberWriter> writer_;
  std::string row_;  // reused for every row
  uint32_t rows_ = 0;
  bool overtaken_ = false;  // some version was overtaken by a higher one
};

/// The pair of files being written. create() makes the temporary files
/// beside PREFIX, which shows that the catalogue can be written there;
/// publish() fills and renames them into place, the table first. Whatever is
/// not published is removed with the object; where the file system has
/// unnamed files (O_TMPFILE), they have no name before publish(), so that
/// nothing is left even when the process is killed. Parts are made by any thread;
/// the rest is called by one.
class CatalogOutput {
 public:
  /// `compress_threads` compress the table's blocks, shared by all parts.
  static tl::expected<std::unique_ptr<CatalogOutput>, CatalogError> create(
      const std::string& prefix, unsigned compress_threads);
  ~CatalogOutput();
  CatalogOutput(const CatalogOutput&) = delete;
  CatalogOutput& operator=(const CatalogOutput&) = delete;

  /// A new empty part for the dataset `dataset`. Destroy every part before
  /// this object.
  tl::expected<std::unique_ptr<CatalogPart>, CatalogError> part(const layout::Dataset& dataset);

  /// Writes the header and the finished `parts` in the given order into the
  /// table, then the descriptor, and moves both into place.
  tl::expected<void, CatalogError> publish(const std::vector<const CatalogPart*>& parts);

  const std::string& table_path() const { return table_path_; }
  const std::string& descriptor_path() const { return descriptor_path_; }

 private:
  CatalogOutput() = default;

  std::string id_;
  std::string table_path_;
  std::string descriptor_path_;
  std::string part_pattern_;
  // The two files, written aside until publish() moves them into place.
  std::optional<PendingFile> table_;
  std::optional<PendingFile> descriptor_;
  std::unique_ptr<gzip::CompressPool> pool_;
};

}  // namespace tesmo::catalog
