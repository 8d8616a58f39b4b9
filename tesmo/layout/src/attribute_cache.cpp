#include "attribute_cache.h"

#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "log_target.h"

namespace tesmo::layout {

namespace {

// The caches made so far: every cache has an id of its own.
std::atomic<uint64_t> caches_made{0};

/// The entry that a thread met last, in front of the caches: its key and its
/// values, both in the cache's map. Ready entries never change nor move, so
/// the pointers stay right as long as their cache lives; the id tells whose
/// they are (ids are never reused, so a new cache at a freed one's address
/// is not taken for it).
struct LastAttrs {
  uint64_t cache = UINT64_MAX;
  const AttrKey* key = nullptr;
  const AttrValues* values = nullptr;
};
thread_local LastAttrs last_attrs;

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
  if (last.cache == id_ && AttrKeyEqual{}(*last.key, key)) return last.values;
  std::unique_lock<std::mutex> lock(entries_mutex_);
  for (;;) {
    auto found = entries_.find(key);
    if (found != entries_.end() && found->second.ready) {
      last = LastAttrs{id_, &found->first, &found->second.values};
      return last.values;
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
  LastAttrs published;
  // Publishes the read, or its failure, whatever ends it.
  struct Publish {
    AttributeCache& cache;
    AttrKeyView key;
    const FileAttrs& attrs;
    LastAttrs& published;
    ~Publish() {
      {
        std::lock_guard<std::mutex> guard(cache.entries_mutex_);
        auto entry = cache.entries_.find(key);
        if (entry != cache.entries_.end() && !entry->second.ready) {
          if (attrs) {
            entry->second.ready = true;
            entry->second.values.frequency = attrs->first;
            entry->second.values.realm = attrs->second;
            published = LastAttrs{cache.id_, &entry->first, &entry->second.values};
          } else {
            cache.entries_.erase(entry);
          }
        }
      }
      cache.read_done_.notify_all();
    }
  };
  {
    Publish publish{*this, key, attrs, published};
    TESMO_LOG(log::Level::Trace, kLogTarget, "attributes not cached, opening file to extract");
    attrs = reader_(key.layout, path::join(root, relative_path));
  }
  if (!attrs) return tl::make_unexpected(std::move(attrs.error()));
  // The key was marked by this thread, which alone publishes it: a read
  // that succeeded is always the entry published.
  last = published;
  return last.values;
}

}  // namespace tesmo::layout
