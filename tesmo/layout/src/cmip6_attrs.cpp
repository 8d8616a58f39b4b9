#include "cmip6_attrs.h"

#include <netcdf.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "cmip6_attrs_testing.h"
#include "log_target.h"
#include "netcdf_file.h"
#include "base/path.h"
#include "base/log.h"
#include "base/text.h"

namespace tesmo::layout {

namespace {

// The realm (and the frequency) belong to a variable within its MIP table:
// in "Omon", "tos" is "ocean" but "chl" is "ocnBgchem". A CMIP6 cache key is
// therefore the pair (table_id, variable_id); a CMIP7 one, where the
// branding suffix takes the table's place, (variable_id, branding_suffix).
// The layout is part of every key, so that the keys of one layout never
// meet another's (a CMIP7 variable named like a CMIP6 table, the tables of
// CMIP6Plus named like those of CMIP6).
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

/// Frequency and realm per key (see AttrKey), for the whole process; a CMIP7
/// entry holds the realm alone, its frequency coming from the path.
/// An entry is either being read (by the one thread that missed it first)
/// or ready; a ready entry never changes. The lock guards the map alone: a
/// file is read outside it, so that a slow file system holds up only the
/// lookups of the key being read, never those of the keys already cached.
struct Cmip6AttrCache {
  struct Entry {
    bool ready = false;
    std::string frequency;
    std::string realm;
  };
  std::mutex entries_mutex;  // guards `entries`
  std::condition_variable read_done;  // an entry became ready, or its read failed
  std::unordered_map<AttrKey, Entry, AttrKeyHash, AttrKeyEqual> entries;
  /// Counts the clearings, so that a thread's copy of an entry made before
  /// one is not used after it.
  std::atomic<uint64_t> generation{0};
  /// Runs before a file is opened on a miss; tests hold it up there.
  std::function<void(const std::string& path)> before_open;
};

/// The entry that a thread met last, in front of the shared cache: the files
/// of one directory share their key, so most lookups are
/// answered here without the lock. Entries never change once added, so the
/// copy stays right until the cache is cleared.
struct LastAttrs {
  uint64_t generation = UINT64_MAX;
  AttrLayout layout = AttrLayout::Cmip6;
  std::string first;
  std::string second;
  std::string frequency;
  std::string realm;
};
thread_local LastAttrs last_attrs;

Cmip6AttrCache& CMIP6_ATTR_CACHE() {
  static Cmip6AttrCache cache;
  return cache;
}

ExtractMetadataError netcdf_failure(const netcdf::Error& error) {
  return ExtractMetadataError::netcdf(error.message());
}

std::optional<AttrValueKind::Element> element_of(int nc_type_value) {
  using E = AttrValueKind::Element;
  switch (nc_type_value) {
    case NC_UBYTE: return E::U8;
    case NC_BYTE: return E::I8;
    case NC_USHORT: return E::U16;
    case NC_SHORT: return E::I16;
    case NC_UINT: return E::U32;
    case NC_INT: return E::I32;
    case NC_UINT64: return E::U64;
    case NC_INT64: return E::I64;
    case NC_FLOAT: return E::F32;
    case NC_DOUBLE: return E::F64;
    case NC_CHAR:
    case NC_STRING: return E::Str;
    default: return std::nullopt;
  }
}

// Reads one global attribute that must hold a single text.
tl::expected<std::string, ExtractMetadataError> read_text_attribute(const netcdf::File& file,
                                                                    const std::string& name) {
  auto info = file.global_attribute(name);
  if (!info) return tl::make_unexpected(netcdf_failure(info.error()));
  if (!info->has_value()) {
    return tl::make_unexpected(ExtractMetadataError::missing_attribute(name));
  }
  const netcdf::AttrInfo attr = **info;
  if (attr.type == NC_CHAR) {
    auto bytes = file.read_chars(name, attr.length);
    if (!bytes) return tl::make_unexpected(netcdf_failure(bytes.error()));
    // Writers in C commonly store the terminating NUL with the text; the
    // text ends there.
    bytes->erase(std::find(bytes->begin(), bytes->end(), '\0'), bytes->end());
    return text::lossy_utf8(*bytes);
  }
  if (attr.type == NC_STRING && attr.length == 1) {
    auto strings = file.read_strings(name, attr.length);
    if (!strings) return tl::make_unexpected(netcdf_failure(strings.error()));
    return text::lossy_utf8(strings->front());
  }
  const auto element = element_of(attr.type);
  if (!element) {
    // A user-defined type (compound, enum, opaque, variable length) has no
    // value kind of its own; the attribute cannot be read as text.
    return tl::make_unexpected(netcdf_failure(netcdf::Error{NC_EBADTYPE}));
  }
  return tl::make_unexpected(ExtractMetadataError::invalid_attribute_data(
      name, attrvalue_to_str(AttrValueKind{*element, attr.length != 1})));
}

}  // namespace

std::string attrvalue_to_str(AttrValueKind kind) {
  using E = AttrValueKind::Element;
  std::string_view name;
  switch (kind.element) {
    case E::U8: name = "u8"; break;
    case E::I8: name = "i8"; break;
    case E::U16: name = "u16"; break;
    case E::I16: name = "i16"; break;
    case E::U32: name = "u32"; break;
    case E::I32: name = "i32"; break;
    case E::U64: name = "u64"; break;
    case E::I64: name = "i64"; break;
    case E::F32: name = "f32"; break;
    case E::F64: name = "f64"; break;
    case E::Str: name = "str"; break;
  }
  if (!kind.array) return std::string(name);
  return "Vec<" + std::string(name) + ">";
}

std::string ExtractMetadataError::message() const {
  switch (kind_) {
    case Kind::Netcdf: return "error extracting necessary metadata from netcdf file";
    case Kind::MissingAttribute: return "missing attribute " + text_;
    case Kind::InvalidAttributeData:
      return "invalid attribute data for " + text_ + " expected str found " + found_;
    case Kind::NotCached: return "attributes not cached";
  }
  return {};
}

tl::expected<std::pair<std::string, std::string>, ExtractMetadataError> get_cmip6_attrs(
    const std::string& path) {
  auto file = netcdf::File::open(path);
  if (!file) return tl::make_unexpected(netcdf_failure(file.error()));
  auto frequency = read_text_attribute(*file, "frequency");
  if (!frequency) return tl::make_unexpected(std::move(frequency.error()));
  auto realm = read_text_attribute(*file, "realm");
  if (!realm) return tl::make_unexpected(std::move(realm.error()));
  return std::pair{std::move(*frequency), std::move(*realm)};
}

tl::expected<std::string, ExtractMetadataError> get_cmip7_realm(const std::string& path) {
  auto file = netcdf::File::open(path);
  if (!file) return tl::make_unexpected(netcdf_failure(file.error()));
  return read_text_attribute(*file, "realm");
}

namespace {

void remember(LastAttrs& last, uint64_t generation, AttrKeyView key,
              const Cmip6AttrCache::Entry& entry) {
  last.generation = generation;
  last.layout = key.layout;
  last.first = key.first;
  last.second = key.second;
  last.frequency = entry.frequency;
  last.realm = entry.realm;
}

using Attrs = tl::expected<std::pair<std::string, std::string>, ExtractMetadataError>;

// What a miss reads from the file at `path`: frequency and realm, or (CMIP7)
// the realm alone.
Attrs read_attrs(AttrLayout layout, const std::string& path) {
  if (layout != AttrLayout::Cmip7) return get_cmip6_attrs(path);
  auto realm = get_cmip7_realm(path);
  if (!realm) return tl::make_unexpected(std::move(realm.error()));
  return std::pair{std::string(), std::move(*realm)};
}

// Makes the calling thread's last entry that of `key`: from the shared
// cache or, on a miss (with `open_on_miss`), from the file at
// root/relative_path. Concurrent misses on one key read one file: the
// first marks the key as being read and reads outside the lock, the others
// wait for it (and read their own file when it failed, since failures are
// not cached). Without `open_on_miss` a key being read is not waited for.
tl::expected<void, ExtractMetadataError> find_attrs(AttrKeyView key, std::string_view root,
                                                    std::string_view relative_path,
                                                    bool open_on_miss, LastAttrs& last) {
  Cmip6AttrCache& cache = CMIP6_ATTR_CACHE();
  const uint64_t generation = cache.generation.load(std::memory_order_acquire);
  if (last.generation == generation && last.layout == key.layout && last.first == key.first &&
      last.second == key.second) {
    return {};
  }
  std::unique_lock<std::mutex> lock(cache.entries_mutex);
  for (;;) {
    auto found = cache.entries.find(key);
    if (found != cache.entries.end() && found->second.ready) {
      remember(last, generation, key, found->second);
      return {};
    }
    if (!open_on_miss) return tl::make_unexpected(ExtractMetadataError::not_cached());
    if (found == cache.entries.end()) break;
    cache.read_done.wait(lock);
  }
  cache.entries.emplace(AttrKey{key.layout, std::string(key.first), std::string(key.second)},
                        Cmip6AttrCache::Entry{});
  const auto before_open = cache.before_open;
  lock.unlock();

  // Whatever happens below, the key is no longer being read when this
  // returns: its waiters must never wait for a read that has ended.
  Attrs attrs = tl::make_unexpected(ExtractMetadataError::not_cached());
  struct Publish {
    Cmip6AttrCache& cache;
    AttrKeyView key;
    const Attrs& attrs;
    ~Publish() {
      {
        std::lock_guard<std::mutex> guard(cache.entries_mutex);
        auto entry = cache.entries.find(key);
        if (entry != cache.entries.end() && !entry->second.ready) {
          if (attrs) {
            entry->second.ready = true;
            entry->second.frequency = attrs->first;
            entry->second.realm = attrs->second;
          } else {
            cache.entries.erase(entry);
          }
        }
      }
      cache.read_done.notify_all();
    }
  };
  {
    Publish publish{cache, key, attrs};
    TESMO_LOG(log::Level::Trace, kLogTarget, "attributes not cached, opening file to extract");
    const std::string path = path::join(root, relative_path);
    if (before_open) before_open(path);
    attrs = read_attrs(key.layout, path);
  }
  if (!attrs) return tl::make_unexpected(std::move(attrs.error()));
  remember(last, generation, key, Cmip6AttrCache::Entry{true, attrs->first, attrs->second});
  return {};
}

}  // namespace

DatasetIdentity cmip6_identity(const ::drs::Cmip6& record) {
  DatasetIdentity identity;
  if (record.member_id.subexperiment_id) {
    identity.member.reserve(record.member_id.subexperiment_id->size() + 16);
    identity.member.assign(*record.member_id.subexperiment_id);
    identity.member += '-';
    identity.member += record.member_id.variant_label.to_string();
  }
  identity.grid_label.assign(record.grid_label);
  return identity;
}

tl::expected<void, ExtractMetadataError> fill_metadata_from_cmip6(const ::drs::Cmip6& record,
                                                                  std::string_view root,
                                                                  bool open_on_miss, Metadata& m) {
  LastAttrs& last = last_attrs;
  const AttrKeyView key{record.mip_era == "CMIP6" ? AttrLayout::Cmip6 : AttrLayout::Cmip6Plus,
                        record.table_id, record.variable_id};
  if (auto found = find_attrs(key, root, record.path, open_on_miss, last); !found) return found;
  // Room for the root in front, which the dataset layer puts there.
  m.path.reserve(root.size() + 1 + record.path.size());
  m.path.assign(record.path);
  m.project.assign(record.mip_era);
  m.product.assign(record.activity_id);
  m.institute.assign(record.institution_id);
  m.model.assign(record.source_id);
  m.experiment.assign(record.experiment_id);
  m.time_frequency = last.frequency;
  m.realm = last.realm;
  m.cmor_table.assign(record.table_id);
  m.ensemble = record.member_id.variant_label.to_string();
  m.variable.assign(record.variable_id);
  m.version.emplace(record.version);
  if (record.time_range) m.time_range = TimeRange{record.time_range->start, record.time_range->end};
  m.identity = cmip6_identity(record);
  return {};
}

DatasetIdentity cmip7_identity(const ::drs::Cmip7& record) {
  DatasetIdentity identity;
  identity.region.assign(record.region);
  identity.grid_label.assign(record.grid_label);
  return identity;
}

tl::expected<void, ExtractMetadataError> fill_metadata_from_cmip7(const ::drs::Cmip7& record,
                                                                  std::string_view root,
                                                                  bool open_on_miss, Metadata& m) {
  LastAttrs& last = last_attrs;
  const AttrKeyView key{AttrLayout::Cmip7, record.variable_id, record.branding_suffix};
  if (auto found = find_attrs(key, root, record.path, open_on_miss, last); !found) return found;
  m.path.reserve(root.size() + 1 + record.path.size());
  m.path.assign(record.path);
  m.project = "CMIP7";
  m.product.assign(record.activity_id);
  m.institute.assign(record.institution_id);
  m.model.assign(record.source_id);
  m.experiment.assign(record.experiment_id);
  m.time_frequency.assign(record.frequency);
  m.realm = last.realm;
  m.cmor_table.assign(record.branding_suffix);
  m.ensemble.assign(record.variant_label.text);
  m.variable.assign(record.variable_id);
  m.version.emplace(record.version);
  if (record.time_range) m.time_range = TimeRange{record.time_range->start, record.time_range->end};
  m.identity = cmip7_identity(record);
  return {};
}

void clear_cmip6_attr_cache_for_testing() {
  Cmip6AttrCache& cache = CMIP6_ATTR_CACHE();
  std::lock_guard<std::mutex> lock(cache.entries_mutex);
  // A key being read stays, so that its reader publishes into the cache it
  // marked; every ready entry goes.
  for (auto entry = cache.entries.begin(); entry != cache.entries.end();) {
    entry = entry->second.ready ? cache.entries.erase(entry) : std::next(entry);
  }
  cache.generation.fetch_add(1, std::memory_order_release);
}

void set_cmip6_before_open_for_testing(std::function<void(const std::string& path)> hook) {
  Cmip6AttrCache& cache = CMIP6_ATTR_CACHE();
  std::lock_guard<std::mutex> lock(cache.entries_mutex);
  cache.before_open = std::move(hook);
}

}  // namespace tesmo::layout
