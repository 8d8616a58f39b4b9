#include "tesmo/record/dataset_state.h"

#include <xxhash.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::record {

namespace {

// Whether one of the two directories lies at or below the other: the
// counts of the one change with a run from the other.
bool overlap(std::string_view a, std::string_view b) { return path::encloses(a, b) || path::encloses(b, a); }

// The Solr site and its cores, which name a record beside its dataset.
std::string site_of(const RecordOptions& options) {
  return fmt::format("{}\nfiles {}\nlatest {}", options.solr_site, options.files_core, options.latest_core);
}

// What names a record: everything that changes what a run sends to which
// cores of which site.
std::string key_of(const layout::Dataset& dataset, const RecordOptions& options) {
  const std::string layout = dataset.debug();
  const XXH128_hash_t digest = XXH3_128bits(layout.data(), layout.size());
  return fmt::format("revision {}\ndataset {:016x}{:016x}\nsolr {}", layout::kSendRevision, digest.high64,
                     digest.low64, site_of(options));
}

// The entries a walk with a trusted record reads ahead at most.
constexpr std::size_t kTrustedWindow = 8192;

}  // namespace

int64_t system_wall_clock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

DatasetState::DatasetState(StateDir dir, std::string name, RecordLock lock, const RecordOptions& options)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      path_(dir_.path_of(name_)),
      lock_(std::move(lock)),
      files_core_(options.files_core),
      latest_core_(options.latest_core) {
  // Taken before anything is read: every directory is read after it.
  header_.started_ns = options.wall_clock();
}

DatasetState::~DatasetState() = default;

tl::expected<std::unique_ptr<DatasetState>, RecordError> DatasetState::open(const CoreCounter& counter,
                                                                            const layout::Dataset& dataset,
                                                                            const std::string& walked,
                                                                            const RecordOptions& options) {
  auto dir = StateDir::open(options.state_dir);
  if (!dir) return tl::unexpected(std::move(dir.error()));
  std::string name = record_file_name(dataset.name, site_of(options));
  auto lock = RecordLock::take(*dir, name);
  if (!lock) return tl::unexpected(std::move(lock.error()));
  // Held, the lock says that no run is writing the record now.
  const StaleTemporaries stale = options.temporaries != nullptr
                                     ? lock->remove_stale_temporaries(*dir, *options.temporaries)
                                     : lock->remove_stale_temporaries(*dir);
  for (const std::string& removed : stale.removed) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "removed {}, a temporary file of the record that an earlier run left", removed);
  }
  for (const StaleTemporaries::Kept& kept : stale.kept) {
    TESMO_LOG(log::Level::Warn, kLogTarget,
              "left {} alone, which has the name of a temporary file of the record: {}", kept.path,
              kept.why);
  }

  std::unique_ptr<DatasetState> state(
      new DatasetState(std::move(*dir), std::move(name), std::move(*lock), options));
  state->dataset_name_ = dataset.name;
  state->root_ = dataset.root();
  state->walked_ = walked;
  state->header_.key = key_of(dataset, options);
  state->header_.dataset = dataset.name;

  auto last = RecordReader::open(state->dir_, state->name_);
  if (!last) {
    switch (last.error().kind()) {
      case RecordError::Kind::Missing:
        state->walk_in_full("no record of an earlier run");
        TESMO_LOG(log::Level::Info, kLogTarget,
                  "no record of an earlier run at {}: walking the dataset in full", state->path_);
        state->start(std::nullopt);
        return state;
      case RecordError::Kind::Refused:
        // Something else stands in its place: neither read nor replaced.
        return tl::unexpected(std::move(last.error()));
      default:
        break;
    }
    TESMO_LOG(log::Level::Warn, kLogTarget,
              "cannot read the record {} of the last run, walking the dataset in full: {}", state->path_,
              last.error().message());
    state->walk_in_full("the record cannot be read");
    state->start(std::nullopt);
    return state;
  }
  // A record of an earlier format was made by an earlier revision, whose
  // key it cannot hold.
  if (last->header().format != kRecordFormat || last->header().key != state->header_.key) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "the record {} was made for another configuration or revision: walking the dataset "
              "in full",
              state->path_);
    state->walk_in_full("the record was made for another configuration");
    state->start(std::nullopt);
    return state;
  }
  state->last_counts_ = last->trailer().counts;
  if (options.full) {
    state->walk_in_full("--full");
  } else {
    state->decide_trust(counter);
  }
  state->start(std::move(*last));
  return state;
}

void DatasetState::start(std::optional<RecordReader> reader) {
  last_ = reader ? std::make_unique<LastTree>(std::move(*reader), root_, walked_)
                 : std::make_unique<LastTree>(root_, walked_);
  // The new record begins with the last one's tree up to where the walked
  // directory's part of it begins (or would, when it holds none).
  const std::vector<PlacedNode>& way = last_->way();
  if (!way.empty()) {
    before_begin_ = way.front().subtree_begin();
    before_end_ = last_->holds_walked() ? way.back().subtree_begin() : way.back().pos;
  }
  std::string header;
  append_header(header, header_);
  tree_begin_ = header.size() + (before_end_ - before_begin_);
  writer_ = std::make_unique<RecordWriter>(dir_, name_, [this, header = std::move(header)](RecordWriter& out) {
    out.write(header);
    if (before_end_ > before_begin_) out.copy(*last_->reader(), before_begin_, before_end_);
  });
  tally_ = std::make_unique<WalkTally>(*last_, trusted_, root_, walked_, header_.started_ns, *writer_);
}

void DatasetState::decide_trust(const CoreCounter& counter) {
  // The counts the record holds for the walked directory, and for the
  // directories above and below it, must still be what the cores hold: a
  // hand-made deletion, a lost index or another program's documents would
  // otherwise stay unrepaired below unchanged directories.
  bool walked_counted = false;
  for (const auto& [prefix, recorded] : last_counts_) {
    if (!overlap(prefix, walked_)) continue;
    auto now = counter.count(prefix);
    if (!now) {
      TESMO_LOG(log::Level::Warn, kLogTarget,
                "cannot count the documents of dataset {} under {}, walking the dataset in full: {}",
                dataset_name_, prefix, now.error());
      walk_in_full("the cores could not be counted");
      return;
    }
    if (*now == recorded) {
      if (prefix == walked_) walked_counted = true;
      verified_counts_.push_back(prefix);
      continue;
    }
    if (prefix != walked_) continue;
    const bool files_differ = now->files != recorded.files;
    TESMO_LOG(log::Level::Warn, kLogTarget,
              "collection {} holds {} documents of dataset {} under {}, but the record of the last "
              "run says {}: walking the dataset in full",
              files_differ ? files_core_ : latest_core_, files_differ ? now->files : now->latest,
              dataset_name_, walked_, files_differ ? recorded.files : recorded.latest);
    walk_in_full("the cores hold other counts than the record");
    return;
  }
  if (!walked_counted) {
    TESMO_LOG(log::Level::Info, kLogTarget,
              "the record {} has no counts for {}: walking the dataset in full", path_, walked_);
    walk_in_full("the record has no counts for this directory");
    return;
  }
  trusted_ = true;
}

const walk::KnownDirs* DatasetState::known() const { return trusted_ ? last_.get() : nullptr; }

walk::ParallelWalkLimits DatasetState::walk_limits() const {
  walk::ParallelWalkLimits limits;
  if (trusted_) limits.window_entries = kTrustedWindow;
  return limits;
}

IncrementalReport DatasetState::report() const {
  return IncrementalReport{tally_->unchanged_dirs(), tally_->unchanged_files(), full_walk_};
}

tl::expected<void, RecordError> DatasetState::save(const CoreCounter& counter) {
  // The counts: the walked directory's, and those of the last run above or
  // below it that held at the start; the others are dropped, so that a run
  // from there walks in full.
  RecordCounts counts;
  for (const auto& [prefix, recorded] : last_counts_) {
    if (!overlap(prefix, walked_)) counts.emplace(prefix, recorded);
  }
  std::vector<std::string> recount = {walked_};
  for (const std::string& prefix : verified_counts_) {
    if (prefix != walked_) recount.push_back(prefix);
  }
  for (const std::string& prefix : recount) {
    auto now = counter.count(prefix);
    if (!now) return tl::unexpected(RecordError::uncounted(dataset_name_, prefix, std::move(now.error()), path_));
    counts[prefix] = *now;
  }
  // A walk that found every directory as recorded, with the cores as
  // recorded, leaves the record as it is: nothing to write.
  if (!tally_->any_read() && !tally_->changed() && counts == last_counts_) {
    TESMO_LOG(log::Level::Debug, kLogTarget, "the record {} holds as it is", path_);
    return {};
  }
  const std::optional<uint64_t> walked = tally_->finish();
  writer_->begin();
  RecordTrailer trailer;
  trailer.root = write_rest(walked ? std::optional(tree_begin_ + *walked) : std::nullopt);
  trailer.counts = std::move(counts);
  // Everything of the last record is copied: its file is closed before the
  // new one takes its name.
  last_->close();
  if (auto written = writer_->publish(trailer); !written) {
    return tl::unexpected(RecordError::not_replaced(path_, std::move(written.error())));
  }
  return {};
}

std::optional<uint64_t> DatasetState::write_rest(std::optional<uint64_t> walked) {
  RecordWriter& out = *writer_;
  const std::vector<PlacedNode>& way = last_->way();
  // The names on the way from the root down to the walked directory: the
  // node at depth d has the subdirectory below[d] on the way.
  std::vector<std::string_view> below;
  if (const auto rest = path::strip_prefix(root_, walked_)) below = path::path_components(*rest);
  const std::size_t depth = below.size();
  // Above the walked directory, where the last record holds no node: nodes
  // of directories not walked, each naming the one below it.
  std::optional<uint64_t> child = walked;
  for (std::size_t d = depth; d-- > way.size() && child;) {
    DirNode above;
    above.kind = DirNode::Kind::Above;
    above.complete = false;
    above.name = d == 0 ? root_ : std::string(below[d - 1]);
    const uint64_t pos = out.position();
    above.span = pos - tree_begin_;
    above.subdirs = {std::string(below[d])};
    above.backs = {pos - *child};
    std::string text;
    append_node(text, above);
    out.write(text);
    child = pos;
  }
  if (way.empty()) return child;
  // The rest of the last tree, as it was but for the nodes on the way
  // down, whose offsets of what lies before them change: what lay before
  // the walked directory's part moved by the same distance, and what lay
  // after it by as much as the nodes made anew before it.
  struct Moved {
    uint64_t old_begin, old_end, new_begin;
  };
  std::vector<Moved> moved = {{before_begin_, before_end_, tree_begin_ - (before_end_ - before_begin_)}};
  auto moved_to = [&](uint64_t old) {
    for (const Moved& m : moved) {
      if (old >= m.old_begin && (old < m.old_end || (old == m.old_end && &m == &moved.front()))) {
        return m.new_begin + (old - m.old_begin);
      }
    }
    return old;  // not reached: every node lies in one of them
  };
  const RecordReader& reader = *last_->reader();
  uint64_t at = last_->holds_walked() ? way.back().end : way.back().pos;
  for (std::size_t d = last_->holds_walked() ? way.size() - 1 : way.size(); d-- > 0;) {
    const PlacedNode& old = way[d];
    moved.push_back({at, old.pos, out.position()});
    out.copy(reader, at, old.pos);
    DirNode node = old.node;
    const uint64_t pos = out.position();
    bool on_way = false;
    for (std::size_t i = 0; i < node.subdirs.size(); ++i) {
      if (node.subdirs[i] == below[d]) {
        on_way = true;
        node.backs[i] = child ? pos - *child : 0;
      } else if (node.backs[i] != 0) {
        node.backs[i] = pos - moved_to(old.pos - node.backs[i]);
      }
    }
    if (!on_way && child) {
      node.subdirs.emplace_back(below[d]);
      node.backs.push_back(pos - *child);
    }
    node.span = pos - moved_to(old.subtree_begin());
    std::string text;
    append_node(text, node);
    out.write(text);
    child = pos;
    at = old.end;
  }
  return child;
}

tl::expected<void, RecordError> DatasetState::recount(const CoreCounter& counter) {
  // A run that walked in full because the counts did not hold must not
  // make them hold: the next run walks in full again.
  if (!trusted_) return {};
  RecordCounts kept = last_counts_;
  for (const std::string& prefix : verified_counts_) {
    auto now = counter.count(prefix);
    if (!now) return {};  // the record stays as it is
    kept[prefix] = *now;
  }
  // The last record as it is, with the counts taken now.
  const RecordReader& reader = *last_->reader();
  RecordWriter out(dir_, name_, [&](RecordWriter& w) { w.copy(reader, 0, reader.trailer_begin()); });
  RecordTrailer trailer = reader.trailer();
  trailer.counts = std::move(kept);
  out.begin();
  last_->close();
  if (auto written = out.publish(trailer); !written) {
    return tl::unexpected(RecordError::not_recounted(path_, std::move(written.error())));
  }
  return {};
}

}  // namespace tesmo::record
