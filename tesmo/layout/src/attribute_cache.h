#pragma once
// The attributes of CMIP6, CMIP6Plus and CMIP7 files, read once per key and
// kept for the whole process.

#include <tl/expected.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cmip6_attrs.h"

namespace tesmo::layout {

// The realm (and the frequency) belong to a variable within its MIP table:
// in "Omon", "tos" is "ocean" but "chl" is "ocnBgchem". A CMIP6 cache key is
// therefore the pair (table_id, variable_id); a CMIP7 one, where the
// branding suffix takes the table's place, (variable_id, branding_suffix).
// The layout is part of every key, so that the keys of one layout never
// meet another's (a CMIP7 variable named like a CMIP6 table, the tables of
// CMIP6Plus named like those of CMIP6).
/// The layout of a key.
enum class AttrLayout : uint8_t { Cmip6, Cmip6Plus, Cmip7 };

struct AttrKey {
  AttrLayout layout = AttrLayout::Cmip6;
  std::string first;
  std::string second;
};
// The key as the parsed record holds it, for lookups without a copy.
struct AttrKeyView {
  AttrLayout layout = AttrLayout::Cmip6;
  std::string_view first;
  std::string_view second;
};

struct AttrKeyHash {
  using is_transparent = void;
  size_t operator()(AttrKeyView key) const noexcept {
    const size_t first = std::hash<std::string_view>{}(key.first) + static_cast<size_t>(key.layout);
    return first ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL +
                    (first << 6) + (first >> 2));
  }
  size_t operator()(const AttrKey& key) const noexcept {
    return (*this)(AttrKeyView{key.layout, key.first, key.second});
  }
};

struct AttrKeyEqual {
  using is_transparent = void;
  static AttrKeyView view(const AttrKey& key) { return {key.layout, key.first, key.second}; }
  static AttrKeyView view(AttrKeyView key) { return key; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    return view(a).layout == view(b).layout && view(a).first == view(b).first &&
           view(a).second == view(b).second;
  }
};

/// A file's frequency and realm (a CMIP7 file's frequency comes from its
/// path: empty here).
using FileAttrs = tl::expected<std::pair<std::string, std::string>, ExtractMetadataError>;

/// The frequency and realm of a key.
struct AttrValues {
  std::string frequency;
  std::string realm;
};

/// Reads the attributes of the file at `path` of the layout `layout` with
/// get_cmip6_attrs() or get_cmip7_realm().
FileAttrs read_file_attrs(AttrLayout layout, const std::string& path);

/// Frequency and realm per key (see AttrKey); a CMIP7 entry holds the realm
/// alone. An entry is either being read (by the one thread that missed it
/// first) or ready; a ready entry never changes, never moves and is never
/// removed while the cache lives, so that records may view its texts (a
/// record that views them must not outlive the cache). The lock guards the
/// map alone: a file is read outside it, so that a slow file system holds up
/// only the lookups of the key being read, never those of the keys already
/// cached. In front of it each thread keeps the entry it met last (of
/// whichever cache): the files of one directory share their key, so most
/// lookups are answered there without the lock. The program uses process(); a test makes a cache
/// of its own, with a reader of its own where it must hold a read up. Safe
/// to use from any thread; not copyable, not movable.
class AttributeCache {
 public:
  using Reader = std::function<FileAttrs(AttrLayout layout, const std::string& path)>;

  explicit AttributeCache(Reader reader = read_file_attrs);
  AttributeCache(const AttributeCache&) = delete;
  AttributeCache& operator=(const AttributeCache&) = delete;

  /// The cache of the whole process.
  static AttributeCache& process();

  /// The frequency and realm of `key`, the cache's entry, valid as long as
  /// the cache. On a miss the file at root/relative_path is read (with the
  /// reader, outside the lock), and concurrent misses on one key wait for
  /// that one read; failures are not cached. Without `open_on_miss` a miss
  /// (or a key still being read) opens nothing and is the error NotCached.
  tl::expected<const AttrValues*, ExtractMetadataError> find(AttrKeyView key, std::string_view root,
                                                            std::string_view relative_path,
                                                            bool open_on_miss);

 private:
  struct Entry {
    bool ready = false;
    AttrValues values;  // once ready
  };

  const Reader reader_;
  const uint64_t id_;  // tells this cache's copies on the threads from another's
  std::mutex entries_mutex_;
  std::condition_variable read_done_;  // an entry became ready, or its read failed
  std::unordered_map<AttrKey, Entry, AttrKeyHash, AttrKeyEqual> entries_;  // guarded by entries_mutex_
};

}  // namespace tesmo::layout
