#pragma once
// The parts of a dataset identity in their order, for the owned record
// (DatasetIdentity) and the record that views its path alike: the texts made
// of them (the dotted identifier, the key) and the key's digest.

// The streaming digest's state is kept on the stack.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "tesmo/layout/metadata.h"

namespace tesmo::layout::identity_parts {

inline constexpr std::size_t kEnsemble = 8;
inline constexpr std::size_t kVariable = 9;

/// The field at `i`, with a member identifier in the ensemble's place.
template <class Identity>
std::string_view field(const IdentityFields& fields, const Identity& identity, std::size_t i) {
  const std::string_view member = identity.member;
  return i == kEnsemble && !member.empty() ? member : fields[i];
}

/// Calls `each` with every part of the identity in order: the ten fields
/// (the member in the ensemble's place, the variable unless left out), the
/// region and the grid label where there are ones, and the further levels.
template <class Identity, class Each>
void for_each_part(const IdentityFields& fields, const Identity& identity, bool with_variable,
                   Each&& each) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i == kVariable && !with_variable) continue;
    each(field(fields, identity, i));
  }
  const std::string_view region = identity.region;
  const std::string_view grid_label = identity.grid_label;
  if (!region.empty()) each(region);
  if (!grid_label.empty()) each(grid_label);
  for (const auto& level : identity.levels) each(std::string_view(level));
}

/// Calls `each` with every part of identity_key()'s encoding in order: the
/// ten fields (the member in the ensemble's place), the region and the grid
/// label also where they are empty (so that a level can never take their
/// place), then the further levels.
template <class Identity, class Each>
void for_each_key_part(const IdentityFields& fields, const Identity& identity, Each&& each) {
  for (std::size_t i = 0; i < fields.size(); ++i) each(field(fields, identity, i));
  each(std::string_view(identity.region));
  each(std::string_view(identity.grid_label));
  for (const auto& level : identity.levels) each(std::string_view(level));
}

/// identity_key()'s text.
template <class Identity>
std::string key_text(const IdentityFields& fields, const Identity& identity) {
  std::size_t size = 0;
  for_each_key_part(fields, identity, [&](std::string_view part) { size += part.size() + 5; });
  std::string out;
  out.reserve(size);
  for_each_key_part(fields, identity, [&out](std::string_view part) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, part.size()).ptr);
    out.push_back(':');
    out += part;
  });
  return out;
}

/// unversioned_identifier()'s text: the parts joined with ".".
template <class Identity>
std::string dotted_text(const IdentityFields& fields, const Identity& identity) {
  std::size_t size = 0;
  for_each_part(fields, identity, true, [&](std::string_view part) { size += part.size() + 1; });
  std::string out;
  out.reserve(size);
  bool first = true;
  for_each_part(fields, identity, true, [&](std::string_view part) {
    if (!first) out.push_back('.');
    first = false;
    out += part;
  });
  return out;
}

/// The digest of an identity_key() text given piece by piece. The pieces
/// gather in a buffer on the stack; a key longer than that buffer is fed to
/// the streaming digest, which gives the one-shot digest of the same bytes.
class KeyDigest {
 public:
  KeyDigest() = default;
  KeyDigest(const KeyDigest&) = delete;
  KeyDigest& operator=(const KeyDigest&) = delete;

  /// Adds one part as the key writes it: its length in decimal, ":", the part.
  void part(std::string_view text) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, text.size()).ptr;
    add(digits, static_cast<std::size_t>(end - digits));
    add(":", 1);
    add(text.data(), text.size());
  }

  IdentityDigest finish() {
    XXH128_hash_t hash;
    if (!streaming_) {
      hash = XXH3_128bits(buffer_, size_);
    } else {
      XXH3_128bits_update(&state_, buffer_, size_);
      hash = XXH3_128bits_digest(&state_);
    }
    return {hash.low64, hash.high64};
  }

 private:
  void add(const char* data, std::size_t n) {
    if (n == 0) return;  // an empty view may have no data
    if (size_ + n <= sizeof buffer_) {
      std::memcpy(buffer_ + size_, data, n);
      size_ += n;
      return;
    }
    if (!streaming_) {
      XXH3_INITSTATE(&state_);
      XXH3_128bits_reset(&state_);
      streaming_ = true;
    }
    XXH3_128bits_update(&state_, buffer_, size_);
    size_ = 0;
    if (n > sizeof buffer_) {
      XXH3_128bits_update(&state_, data, n);
      return;
    }
    std::memcpy(buffer_, data, n);
    size_ = n;
  }

  char buffer_[320];
  std::size_t size_ = 0;
  bool streaming_ = false;
  XXH3_state_t state_;  // set up only when a key outgrows the buffer
};

/// The digest of identity_key(fields, identity). A key that fits a buffer
/// on the stack (the usual case) is written there in one pass and digested
/// at once; a longer one goes through KeyDigest.
template <class Identity>
IdentityDigest digest(const IdentityFields& fields, const Identity& identity) {
  constexpr std::size_t kRoom = 512;
  constexpr std::size_t kDigits = 20;  // of the largest size
  std::size_t bound = 0;
  for_each_key_part(fields, identity,
                    [&](std::string_view part) { bound += kDigits + 1 + part.size(); });
  if (bound > kRoom) {
    KeyDigest key;
    for_each_key_part(fields, identity, [&](std::string_view part) { key.part(part); });
    return key.finish();
  }
  char text[kRoom];
  char* p = text;
  for_each_key_part(fields, identity, [&](std::string_view part) {
    p = std::to_chars(p, p + kDigits, part.size()).ptr;
    *p++ = ':';
    if (!part.empty()) std::memcpy(p, part.data(), part.size());
    p += part.size();
  });
  const XXH128_hash_t hash = XXH3_128bits(text, static_cast<std::size_t>(p - text));
  return {hash.low64, hash.high64};
}

}  // namespace tesmo::layout::identity_parts
