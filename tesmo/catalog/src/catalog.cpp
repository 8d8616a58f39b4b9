/*
 * Builds a gzip-compressed CSV table of file records and the JSON descriptor that points to it.
 * create() opens both pending files, part() hands out one scratch file per dataset, and add()
 * appends rows whose `latest` flag is provisional. After the walk, finish() drains a part and,
 * where a version was overtaken, rewrites its rows with the final flags; only then may publish()
 * join the parts. Gzip members can be concatenated, so publish() copies the compressed parts
 * behind a header member without inflating them. One compression pool serves all the writers.
 */
#include "tesmo/catalog/catalog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/json_writer.h"
#include "csv.h"
#include "gzip.h"
#include "base/write_all.h"

namespace tesmo::catalog {

namespace {

constexpr std::string_view kTableSuffix = ".csv.gz";
constexpr std::string_view kDescriptorSuffix = ".json";

// The fields of the unversioned identifier are the columns from `project`
// to `variable`.
constexpr std::size_t kFirstIdColumn = 2;
// These positions index kCatalogColumns and must match both its order and the order in which
// append_catalog_row() writes, because redecide_latest() finds the fields of a stored row by them.
constexpr std::size_t kVersionColumn = 12;
constexpr std::size_t kLatestColumn = 15;
constexpr std::size_t kPathColumn = 0;

std::string header_row() {
  std::string out;
  for (std::string_view column : kCatalogColumns) {
    if (!out.empty()) out += ',';
    out += column;
  }
  out += '\n';
  return out;
}

// Keeps three cases apart: an absent version appends nothing, an empty one appends a pair of
// quotes, and any other goes through append_field(). redecide_latest() relies on the quotes to
// tell an empty version from an absent one.
void append_version(std::string& out, const std::optional<std::string_view>& version) {
  if (!version) return;
  if (version->empty()) {
    csv::append_quoted_field(out, "");
  } else {
    csv::append_field(out, *version);
  }
}


}  // namespace

// Every comma is written even when its value is empty, so a row has as many fields as
// kCatalogColumns; redecide_latest() rejects a row with any other count.
void append_catalog_row(std::string& out, const layout::Metadata& record, std::string_view dataset_name,
                        bool latest) {
  csv::append_field(out, record.path);
  for (std::string_view field :
       {dataset_name, std::string_view(record.project), std::string_view(record.product),
        std::string_view(record.institute), std::string_view(record.model),
        std::string_view(record.experiment), std::string_view(record.time_frequency),
        std::string_view(record.realm), std::string_view(record.cmor_table),
        std::string_view(record.ensemble), std::string_view(record.variable)}) {
    out += ',';
    csv::append_field(out, field);
  }
  out += ',';
  append_version(out, record.version ? std::optional<std::string_view>(*record.version)
                                     : std::nullopt);
  // The time texts hold digits and "-T:" only: nothing to quote.
  out += ',';
  if (record.time_range) layout::append_partialdatetime_solr_str(out, record.time_range->start);
  out += ',';
  if (record.time_range) layout::append_partialdatetime_solr_str(out, record.time_range->end);
  // Carries the commas on both sides of the flag: the one after `time_end` and the one before
  // `member_id`.
  out += latest ? ",true," : ",false,";
  csv::append_field(out, record.identity.member.empty() ? record.ensemble : record.identity.member);
  out += ',';
  csv::append_field(out, record.identity.grid_label);
  out += ',';
  csv::append_field(out, layout::catalog_group(dataset_name, record.identity_fields(), record.identity,
                                       record.version ? std::optional<std::string_view>(*record.version)
                                                      : std::nullopt));
  out += ',';
  csv::append_field(out, record.identity.region);
  out += '\n';
}

std::string catalog_descriptor(const CatalogDescription& d) {
  // Two datasets a and b give "Files of the datasets a, b, catalogued by tesmo-ingest"; a single
  // one drops the plural "s".
  const std::string description =
      d.datasets.empty()
          ? std::string("Files of no dataset, catalogued by tesmo-ingest")
          : fmt::format("Files of the dataset{} {}, catalogued by tesmo-ingest",
                        d.datasets.size() == 1 ? "" : "s", fmt::join(d.datasets, ", "));
  json::Writer out(2);
  out.begin_object();
  out.key("esmcat_version").string("0.1.0");
  out.key("id").string(d.id);
  out.key("description").string(description);
  out.key("catalog_file").string(d.catalog_file);
  out.key("attributes").begin_array();
  for (std::string_view column : kCatalogColumns) {
    // `path` is left out of the attributes because it is named below as the asset column, the one
    // that locates each file.
    if (column != "path") out.begin_object().key("column_name").string(column).end_object();
  }
  out.end_array();
  out.key("assets").begin_object();
  out.key("column_name").string("path");
  out.key("format").string("netcdf");
  out.end_object();
  out.key("aggregation_control").begin_object();
  out.key("variable_column_name").string("variable");
  // One never-empty column names the dataset version of each row: pandas
  // drops rows whose group key has an empty cell, and the grid label or the
  // version are empty for some layouts.
  out.key("groupby_attrs").begin_array().string("group_id").end_array();
  // Within a group, intake-esm merges the different variables into one dataset and concatenates
  // the files of one variable along the existing `time` dimension.
  out.key("aggregations").begin_array();
  out.begin_object();
  out.key("type").string("union");
  out.key("attribute_name").string("variable");
  out.end_object();
  out.begin_object();
  out.key("type").string("join_existing");
  out.key("attribute_name").string("time_start");
  out.key("options").begin_object().key("dim").string("time").end_object();
  out.end_object();
  out.end_array();
  out.end_object();
  out.end_object();
  return out.take() + "\n";
}

std::string CatalogError::message() const {
  switch (kind) {
    case Kind::Create: return "cannot write the catalogue " + path;
    case Kind::Write: return "error writing the catalogue " + path;
    case Kind::Publish: return "cannot move the catalogue into place at " + path;
  }
  return {};
}

std::vector<std::string> CatalogError::sources() const { return {error.message()}; }

// `fd_` is declared before `writer_`, so it is already set when the writer takes its number. The
// writer only borrows the descriptor, which must stay open until the writer has drained.
CatalogPart::CatalogPart(gzip::CompressPool& pool, std::string path, std::string temp_pattern,
                         UniqueFd fd, layout::Dataset dataset)
    : pool_(pool),
      path_(std::move(path)),
      temp_pattern_(std::move(temp_pattern)),
      fd_(std::move(fd)),
      dataset_(std::move(dataset)),
      writer_(std::make_unique<gzip::MemberWriter>(pool, fd_.get())) {}

CatalogPart::~CatalogPart() {
  writer_.reset();  // waits for its blocks in flight before the file goes
}

// Errors on a scratch file are reported under the table's path, since the scratch file's own name
// is already unlinked and would mean nothing to the user.
CatalogError CatalogPart::error(OsError e) const {
  return CatalogError{CatalogError::Kind::Write, path_, e};
}

tl::expected<void, CatalogError> CatalogPart::add(const layout::Metadata& record,
                                                  std::optional<layout::VersionDecision> decision) {
  row_.clear();
  // The flag is only what is known so far. If v1 comes first it is written as "true"; when v2 then
  // arrives as Newer, the v1 row is stale, and `overtaken_` makes finish() correct it.
  append_catalog_row(row_, record, dataset_.name,
                     !decision || *decision != layout::VersionDecision::Older);
  if (decision == layout::VersionDecision::Newer) overtaken_ = true;
  ++rows_;
  // The writer compresses and writes in the background, so an error returned here may stem from an
  // earlier row, and an error on this row may surface only in finish().
  auto written = writer_->write(row_);
  if (!written) return tl::unexpected(error(written.error()));
  return {};
}

tl::expected<void, CatalogError> CatalogPart::finish(const layout::LatestVersions& versions) {
  // Waits until every block is in the file; the rows must be complete there before
  // redecide_latest() or publish() reads them. Without an overtaken version the provisional flags
  // are already right and the second pass is skipped.
  auto written = writer_->finish();
  if (!written) return tl::unexpected(error(written.error()));
  if (!overtaken_) return {};
  return redecide_latest(versions);
}

tl::expected<void, CatalogError> CatalogPart::redecide_latest(const layout::LatestVersions& versions) {
  // The rows go through a second file, which then replaces the first.
  auto made = scratch_file(temp_pattern_);
  if (!made) return tl::unexpected(error(OsError{made.error()}));
  UniqueFd out = std::move(*made);
  const int out_fd = out.get();
  // Writing left the file offset at the end, and the reader starts from the current offset.
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return tl::unexpected(error(OsError{errno}));

  auto fail = [&](OsError e) -> tl::expected<void, CatalogError> {
    return tl::unexpected(error(e));
  };
  {
    // On an early return the writer's destructor waits for its blocks in flight, while `out`,
    // declared outside this scope, still keeps their descriptor open.
    gzip::MemberReader reader(fd_.get());
    gzip::MemberWriter writer(pool_, out_fd);
    std::string text;
    std::size_t pos = 0;
    std::vector<csv::Field> fields;
    std::string row;
    for (;;) {
      // Each read appends a chunk of inflated text that may stop in the middle of a record. The
      // complete records are consumed, and the unfinished tail stays in `text` to be parsed again
      // from its start once more has arrived.
      auto more = reader.read(text);
      if (!more) return fail(more.error());
      while (const auto next = csv::read_record(text, pos, fields)) {
        pos = *next;
        if (fields.size() != kCatalogColumns.size()) return fail(OsError{EILSEQ});
        const csv::Field& version = fields[kVersionColumn];
        // A row without a version keeps the flag that add() gave it, as does one for which the
        // layout yields no identity key.
        bool latest = fields[kLatestColumn].text == "true";
        if (!version.text.empty() || version.quoted) {
          // The identity as the walk made it: the ten columns with the
          // parts that the row's path gives through the layout.
          layout::IdentityFields id_fields;
          for (std::size_t i = 0; i < id_fields.size(); ++i) {
            id_fields[i] = fields[kFirstIdColumn + i].text;
          }
          if (auto key = dataset_.stored_identity_key(fields[kPathColumn].text, id_fields)) {
            // Compares with the highest version of the whole walk. If v1 and v2 share a key, the
            // v1 row becomes "false" and the v2 row "true"; several files of v2 are all "true".
            latest = versions.newest(*key) == std::optional<std::string_view>(version.text);
          }
        }
        // Writes the record again with only the flag changed. The parsed text has lost its
        // quoting, so each field is quoted anew where needed, and the version goes through
        // append_version() to keep its empty form.
        row.clear();
        for (std::size_t i = 0; i < kVersionColumn; ++i) {
          csv::append_field(row, fields[i].text);
          row += ',';
        }
        append_version(row, version.text.empty() && !version.quoted
                                ? std::nullopt
                                : std::optional<std::string_view>(version.text));
        for (std::size_t i = kVersionColumn + 1; i < kLatestColumn; ++i) {
          row += ',';
          csv::append_field(row, fields[i].text);
        }
        row += latest ? ",true" : ",false";
        for (std::size_t i = kLatestColumn + 1; i < fields.size(); ++i) {
          row += ',';
          csv::append_field(row, fields[i].text);
        }
        row += '\n';
        auto w = writer.write(row);
        if (!w) return fail(w.error());
      }
      // Drops the consumed records so that the buffer holds no more than the unfinished one, which
      // now starts at 0.
      text.erase(0, pos);
      pos = 0;
      if (!*more) break;
    }
    // Text left after the end of input is a record without its line end, so the file is not what
    // add() wrote.
    if (!text.empty()) return fail(OsError{EILSEQ});
    auto done = writer.finish();
    if (!done) return fail(done.error());
  }
  // Closes the old scratch file; publish() reads the new one. `writer_` still holds the old
  // descriptor's number, so add() must not be called after finish().
  fd_ = std::move(out);
  return {};
}

tl::expected<std::unique_ptr<CatalogOutput>, CatalogError> CatalogOutput::create(
    const std::string& given_prefix, unsigned compress_threads) {
  // A prefix given with one of the files' suffixes names the pair all the
  // same: my.csv.gz writes my.csv.gz and my.json.
  std::string prefix = given_prefix;
  // At most one suffix is removed, and never a whole file name: "a.json.csv.gz" becomes "a.json",
  // while "out/.json" stays as it is because nothing would remain after the slash.
  for (std::string_view suffix : {kTableSuffix, kDescriptorSuffix}) {
    if (prefix.size() > suffix.size() && prefix.ends_with(suffix) &&
        prefix[prefix.size() - suffix.size() - 1] != '/') {
      prefix.resize(prefix.size() - suffix.size());
      break;
    }
  }
  std::unique_ptr<CatalogOutput> out(new CatalogOutput());
  out->table_path_ = prefix + std::string(kTableSuffix);
  out->descriptor_path_ = prefix + std::string(kDescriptorSuffix);
  // For "out/my" the id is "my" and the scratch pattern "out/.my.csv.gz.part.XXXXXX". Staying in
  // the target directory normally keeps parts and table on one file system, where append_file()
  // can let the kernel copy.
  const std::size_t slash = prefix.rfind('/');
  out->id_ = slash == std::string::npos ? prefix : prefix.substr(slash + 1);

  // Scratch files of the parts, beside the targets and unlinked at once.
  out->part_pattern_ = (slash == std::string::npos ? "" : prefix.substr(0, slash + 1)) + "." +
                       out->id_ + std::string(kTableSuffix) + ".part.XXXXXX";
  for (auto [path, file] : {std::pair{&out->table_path_, &out->table_},
                            std::pair{&out->descriptor_path_, &out->descriptor_}}) {
    auto pending = PendingFile::create(*path);
    if (!pending) {
      return tl::unexpected(CatalogError{CatalogError::Kind::Create, *path, OsError{pending.error()}});
    }
    file->emplace(std::move(*pending));
  }
  // Made last, so that no compression thread is started when a file cannot be created.
  out->pool_ = std::make_unique<gzip::CompressPool>(compress_threads);
  return out;
}

CatalogOutput::~CatalogOutput() {
  // The compression threads end before the files they write to are dropped.
  pool_.reset();
}

tl::expected<std::unique_ptr<CatalogPart>, CatalogError> CatalogOutput::part(const layout::Dataset& dataset) {
  auto made = scratch_file(part_pattern_);
  if (!made) {
    return tl::unexpected(
        CatalogError{CatalogError::Kind::Create, table_path_, OsError{made.error()}});
  }
  // The part keeps a reference to the pool, which is why it must be destroyed before this object.
  return std::unique_ptr<CatalogPart>(
      new CatalogPart(*pool_, table_path_, part_pattern_, std::move(*made), dataset));
}

tl::expected<void, CatalogError> CatalogOutput::publish(const std::vector<const CatalogPart*>& parts) {
  auto write_error = [](const std::string& path, int e) {
    return tl::unexpected(CatalogError{CatalogError::Kind::Write, path, OsError{e}});
  };

  CatalogDescription description;
  description.id = id_;
  description.catalog_file = id_ + std::string(kTableSuffix);
  {
    // The header is a gzip member of its own. finish() must return before the parts are appended,
    // because the pool's threads write to the same descriptor and the header could otherwise land
    // among the rows.
    gzip::MemberWriter header(*pool_, table_->fd());
    auto w = header.write(header_row());
    if (!w) return write_error(table_path_, w.error().code);
    auto done = header.finish();
    if (!done) return write_error(table_path_, done.error().code);
  }
  for (const CatalogPart* part : parts) {
    description.datasets.push_back(part->dataset());
    // append_file() copies from the current offset, which is at the end of the part after writing.
    // The descriptor lists the datasets in the order of these copies.
    if (::lseek(part->fd_.get(), 0, SEEK_SET) < 0) return write_error(table_path_, errno);
    auto copied = gzip::append_file(part->fd_.get(), table_->fd());
    if (!copied) return write_error(table_path_, copied.error().code);
  }
  const std::string descriptor = catalog_descriptor(description);
  if (const int e = write_all(descriptor_->fd(), descriptor); e != 0) {
    return write_error(descriptor_path_, e);
  }

  // The table goes first: a descriptor in place always names a whole table.
  for (PendingFile* file : {&*table_, &*descriptor_}) {
    // A failure while still writing the file's data is told apart from one while moving it into
    // place, so that the message names the right step.
    auto published = file->publish();
    if (!published) {
      const auto kind = published.error().stage == PendingFile::Failure::Stage::Write
                            ? CatalogError::Kind::Write
                            : CatalogError::Kind::Publish;
      return tl::unexpected(CatalogError{kind, file->path(), OsError{published.error().error}});
    }
  }
  return {};
}

}  // namespace tesmo::catalog
