#include "tesmo/layout/latest_versions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tesmo/layout/natural_order.h"

namespace tesmo::layout {

namespace {

// A 128-bit digest of a text, standing in for the text as a key: the
// identities' (see IdentityDigest for the chance of a collision; were one to
// happen, the two identities would be taken for one, and the files of the
// lower of their two versions would be left out of latest) and the version
// texts'.
using Digest = IdentityDigest;

Digest digest_of(std::string_view text) { return identity_digest(text); }

constexpr std::uint32_t kNone = UINT32_MAX;

// Hash table from a digest to a 32-bit value, open addressing with linear
// probing. Its memory is what the map costs per identifier, hence:
//  - a slot is 20 bytes, the digest and the value: the digest is its own
//    hash, so nothing else is stored;
//  - the table is split by the digest's top bits into shards that grow one
//    at a time, so that growing never holds two copies of the whole table;
//  - a shard grows by a quarter once 80% of its slots are in use, so that
//    between 64% and 80% are in use at any time (a table that doubles drops
//    to 40%).
class DigestTable {
 public:
  /// The value stored for `key`, or kNone.
  std::uint32_t find(const Digest& key) const {
    const Shard& shard = shard_of(key);
    const std::size_t n = shard.slots.size();
    if (n == 0) return kNone;
    for (std::size_t i = home(key, n);; i = next(i, n)) {
      const Slot& slot = shard.slots[i];
      if (slot.value == kNone) return kNone;
      if (holds(slot, key)) return slot.value;
    }
  }

  /// The value stored for `key`, inserted as kNone when absent. The caller
  /// stores a value other than kNone there before the next call to `slot`
  /// (until then the slot reads as empty); the reference is valid until then.
  std::uint32_t& slot(const Digest& key) {
    Shard& shard = shard_of(key);
    if ((shard.used + 1) * 5 > shard.slots.size() * 4) grow(shard);
    const std::size_t n = shard.slots.size();
    for (std::size_t i = home(key, n);; i = next(i, n)) {
      Slot& slot = shard.slots[i];
      if (slot.value == kNone) {
        std::memcpy(slot.key, &key, sizeof slot.key);
        ++shard.used;
        ++size_;
        return slot.value;
      }
      if (holds(slot, key)) return slot.value;
    }
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint32_t key[4];  // the digest, in four parts to keep the slot at 20 bytes
    std::uint32_t value = kNone;
  };
  static_assert(sizeof(Slot) == 20 && sizeof(Digest) == 16);

  struct Shard {
    std::vector<Slot> slots;
    std::size_t used = 0;
  };

  static constexpr int kShardBits = 6;
  static constexpr std::size_t kMinSlots = 8;

  const Shard& shard_of(const Digest& key) const { return shards_[key.high >> (64 - kShardBits)]; }
  Shard& shard_of(const Digest& key) { return shards_[key.high >> (64 - kShardBits)]; }

  // Maps the digest's low bits onto [0, n) by multiplication; n stays far
  // below 2^32 per shard.
  static std::size_t home(const Digest& key, std::size_t n) {
    return static_cast<std::size_t>(((key.low >> 32) * n) >> 32);
  }
  static std::size_t next(std::size_t i, std::size_t n) { return i + 1 == n ? 0 : i + 1; }
  static bool holds(const Slot& slot, const Digest& key) {
    return std::memcmp(slot.key, &key, sizeof slot.key) == 0;
  }

  static void grow(Shard& shard) {
    const std::size_t old_n = shard.slots.size();
    std::vector<Slot> slots(old_n < kMinSlots ? kMinSlots : old_n + old_n / 4);
    const std::size_t n = slots.size();
    for (const Slot& slot : shard.slots) {
      if (slot.value == kNone) continue;
      Digest key;
      std::memcpy(&key, slot.key, sizeof key);
      std::size_t i = home(key, n);
      while (slots[i].value != kNone) i = next(i, n);
      slots[i] = slot;
    }
    shard.slots = std::move(slots);
  }

  std::array<Shard, std::size_t{1} << kShardBits> shards_;
  std::size_t size_ = 0;
};

}  // namespace

struct LatestVersions::Tables {
  DigestTable ids;       // digest of the identity key -> index of its highest version
  DigestTable versions;  // digest of a version text -> its index
  std::string texts;     // the distinct version texts, one after the other
  std::vector<std::size_t> ends;  // text i ends at ends[i] and starts where i - 1 ends
  // The identity fields of the identifiers, distinct, while they can be kept.
  std::vector<OwnedFields> fields;
  DigestTable field_keys;  // the digest of each of `fields` (as an identity of its own)
  bool fields_lost = false;
  // The last offer, which the files of one directory repeat: its identity,
  // its version and whether that version was Older.
  bool has_last = false;
  Digest last_digest;
  std::string last_version;
  bool last_older = false;

  // Keeps the fields of a new identifier, once each: identifiers that
  // differ only in what their paths add (a grid label) share them.
  void keep_fields(const IdentityFields* given) {
    if (fields_lost) return;
    const auto empty = [](std::string_view field) { return field.empty(); };
    if (given == nullptr || std::any_of(given->begin(), given->end(), empty)) return lose_fields();
    std::uint32_t& kept = field_keys.slot(identity_digest(*given, DatasetIdentity{}));
    if (kept != kNone) return;
    if (fields.size() == kMaxKeptFields) return lose_fields();
    kept = static_cast<std::uint32_t>(fields.size());
    OwnedFields& owned = fields.emplace_back();
    for (std::size_t i = 0; i < owned.size(); ++i) owned[i] = (*given)[i];
  }
  void lose_fields() {
    fields_lost = true;
    fields = {};
    field_keys = {};
  }

  std::string_view text(std::uint32_t i) const {
    const std::size_t start = i == 0 ? 0 : ends[i - 1];
    return std::string_view(texts).substr(start, ends[i] - start);
  }

  // The index of `version`, added to the table when it is new. Digests of
  // distinct version texts collide with even less chance than those of
  // identifiers, since there are fewer of them.
  std::uint32_t intern(std::string_view version) {
    std::uint32_t& index = versions.slot(digest_of(version));
    if (index == kNone) {
      index = static_cast<std::uint32_t>(ends.size());
      texts.append(version);
      ends.push_back(texts.size());
    }
    return index;
  }
};

LatestVersions::LatestVersions() : tables_(std::make_unique<Tables>()) {}
LatestVersions::~LatestVersions() = default;
LatestVersions::LatestVersions(LatestVersions&&) noexcept = default;
LatestVersions& LatestVersions::operator=(LatestVersions&&) noexcept = default;

VersionDecision LatestVersions::offer(std::string_view key, std::string_view version,
                                      const IdentityFields* fields) {
  return offer(digest_of(key), version, fields);
}

VersionDecision LatestVersions::offer(const IdentityDigest& digest, std::string_view version,
                                      const IdentityFields* fields) {
  Tables& t = *tables_;
  // The offer made last, made again: its version is now the highest seen,
  // unless it was lower than that.
  if (t.has_last && digest == t.last_digest && version == t.last_version) {
    return t.last_older ? VersionDecision::Older : VersionDecision::Equal;
  }
  const VersionDecision decision = decide(digest, version, fields);
  t.has_last = true;
  t.last_digest = digest;
  t.last_version.assign(version);
  t.last_older = decision == VersionDecision::Older;
  return decision;
}

VersionDecision LatestVersions::decide(const IdentityDigest& digest, std::string_view version,
                                       const IdentityFields* fields) {
  Tables& t = *tables_;
  std::uint32_t& known = t.ids.slot(digest);
  if (known == kNone) {
    known = t.intern(version);
    t.keep_fields(fields);
    return VersionDecision::New;
  }
  const std::strong_ordering order = natural_compare(version, t.text(known));
  if (order == 0) return VersionDecision::Equal;
  if (order < 0) return VersionDecision::Older;
  known = t.intern(version);
  return VersionDecision::Newer;
}

std::optional<std::string_view> LatestVersions::newest(std::string_view key) const {
  return newest(digest_of(key));
}

std::optional<std::string_view> LatestVersions::newest(const IdentityDigest& digest) const {
  const std::uint32_t known = tables_->ids.find(digest);
  if (known == kNone) return std::nullopt;
  return tables_->text(known);
}

std::size_t LatestVersions::size() const { return tables_->ids.size(); }

const std::vector<LatestVersions::OwnedFields>* LatestVersions::identity_fields() const {
  return tables_->fields_lost ? nullptr : &tables_->fields;
}

bool LatestVersions::keeps_identity_fields() const { return !tables_->fields_lost; }

}  // namespace tesmo::layout
