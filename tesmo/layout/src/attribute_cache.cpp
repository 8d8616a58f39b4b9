#include "attribute_cache.h"

#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::layout {

namespace {

// The caches made so far: every cache has an id of its own.
std::atomic<uint64_t> caches_made{0};

/// The entry that a thread met last, in front of the caches. Entries never
/// change once added, so the copy stays right as long as its cache lives;
/// the id tells whose it is.
struct LastAttrs {
  uint64_t cache = UINT64_MAX;
  AttrLayout layout = AttrLayout::Cmip6;
  std::string first;
  std::string second;
  AttrValues values;
};
thread_local LastAttrs last_attrs;

const AttrValues* remember(LastAttrs& last, uint64_t cache, AttrKeyView key, std::string_view frequency,
                           std::string_view realm) {
  last.cache = cache;
  last.layout = key.layout;
  last.first = key.first;
  last.second = key.second;
  last.values.frequency = frequency;
  last.values.realm = realm;
  return &last.values;
}

}  // namespace

FileAttrs read_file_attrs(AttrLayout layout, const std::string& path) {
  if (layout != AttrLayout::Cmip7) return get_cmip6_attrs(path);
  auto realm = get_cmip7_realm(path);
  if (!realm) return tl::make_unexpected(std::move(realm.error()));
  return std::pair{std::string(), std::move(*realm)};
}

AttributeCache::AttributeCache(Reader reader) : reader_(std::move(reader)), id_(caches_made++) {}

AttributeCache& AttributeCache::process() {
  static AttributeCache cache;
  return cache;
}

tl::expected<const AttrValues*, ExtractMetadataError> AttributeCache::find(AttrKeyView key,
                                                                           std::string_view root,
                                                                           std::string_view relative_path,
                                                                           bool open_on_miss) {
  LastAttrs& last = last_attrs;
  if (last.cache == id_ && last.layout == key.layout && last.first == key.first &&
      last.second == key.second) {
    return &last.values;
  }
  std::unique_lock<std::mutex> lock(entries_mutex_);
  for (;;) {
    auto found = entries_.find(key);
    if (found != entries_.end() && found->second.ready) {
      return remember(last, id_, key, found->second.frequency, found->second.realm);
    }
    if (!open_on_miss) return tl::make_unexpected(ExtractMetadataError::not_cached());
    if (found == entries_.end()) break;
    read_done_.wait(lock);
  }
  entries_.emplace(AttrKey{key.layout, std::string(key.first), std::string(key.second)}, Entry{});
  lock.unlock();

  // Whatever happens below, the key is no longer being read when this
  // returns: its waiters must never wait for a read that has ended.
  FileAttrs attrs = tl::make_unexpected(ExtractMetadataError::not_cached());
  // Publishes the read, or its failure, whatever ends it.
  struct Publish {
    AttributeCache& cache;
    AttrKeyView key;
    const FileAttrs& attrs;
    ~Publish() {
      {
        std::lock_guard<std::mutex> guard(cache.entries_mutex_);
        auto entry = cache.entries_.find(key);
        if (entry != cache.entries_.end() && !entry->second.ready) {
          if (attrs) {
            entry->second.ready = true;
            entry->second.frequency = attrs->first;
            entry->second.realm = attrs->second;
          } else {
            cache.entries_.erase(entry);
          }
        }
      }
      cache.read_done_.notify_all();
    }
  };
  {
    Publish publish{*this, key, attrs};
    TESMO_LOG(log::Level::Trace, kLogTarget, "attributes not cached, opening file to extract");
    attrs = reader_(key.layout, path::join(root, relative_path));
  }
  if (!attrs) return tl::make_unexpected(std::move(attrs.error()));
  return remember(last, id_, key, attrs->first, attrs->second);
}

}  // namespace tesmo::layout
