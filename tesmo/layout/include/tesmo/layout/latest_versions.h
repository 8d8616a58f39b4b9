#pragma once
// The latest-version map of one dataset's walk: for every dataset identity,
// the highest version (natural order) seen for it so far.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesmo/layout/metadata.h"

namespace tesmo::layout {

/// What offering a version for an identifier decided.
enum class VersionDecision {
  New,    // first version of the identifier; it goes to latest
  Equal,  // the same version as the highest seen; it goes to latest
  Older,  // lower than the highest seen; it does not go to latest
  Newer,  // higher than the highest seen, which it replaces; it goes to latest
};

/// Keyed by identity_key(), the identity's unambiguous text: identities whose
/// parts joined with "." read alike (model "ERA5.1" and experiment "hist",
/// model "ERA5" and experiment "1.hist") are two keys.
/// Grows with the number of distinct identities, which reaches millions on a
/// large archive, so it keeps no key text: per identity a 128-bit digest of
/// its key (IdentityDigest) and the index of its version in a table of the
/// distinct version texts, about 30 bytes in all.
/// Owned by one worker; not safe for concurrent use. Movable, not copyable; a
/// moved-from map may only be destroyed or assigned to.
class LatestVersions {
 public:
  LatestVersions();
  ~LatestVersions();
  LatestVersions(LatestVersions&&) noexcept;
  LatestVersions& operator=(LatestVersions&&) noexcept;

  /// Records `version` for the identity `key` (its identity_key()) when it
  /// is new or higher than the highest seen, and says which of the four
  /// cases it was. A new identity's `fields`, when given, are kept as long
  /// as few identities are (see identity_fields()).
  VersionDecision offer(std::string_view key, std::string_view version,
                        const IdentityFields* fields = nullptr);
  /// offer() of the identity whose identity_digest() is `digest`: the same
  /// identity as its key text.
  VersionDecision offer(const IdentityDigest& digest, std::string_view version,
                        const IdentityFields* fields = nullptr);
  /// The highest version seen for the identity `key`, or nullopt when it was
  /// never offered. The view stays valid until the next call to `offer`.
  std::optional<std::string_view> newest(std::string_view key) const;
  std::optional<std::string_view> newest(const IdentityDigest& digest) const;
  /// Number of distinct identifiers.
  std::size_t size() const;

  /// The most identity fields kept.
  static constexpr std::size_t kMaxKeptFields = 4096;
  using OwnedFields = std::array<std::string, 10>;
  /// The distinct identity fields of every identifier offered, when each was
  /// offered with its fields, none was empty and there were at most
  /// kMaxKeptFields of them: a small walk's documents in latest can be
  /// looked up by them instead of read whole. Null otherwise.
  const std::vector<OwnedFields>* identity_fields() const;
  /// Whether offer() still keeps the fields of a new identity: false once
  /// identity_fields() is null for good, when a caller need not find them.
  bool keeps_identity_fields() const;

 private:
  VersionDecision decide(const IdentityDigest& digest, std::string_view version,
                         const IdentityFields* fields);

  struct Tables;  // defined where the map is implemented
  std::unique_ptr<Tables> tables_;
};

}  // namespace tesmo::layout
