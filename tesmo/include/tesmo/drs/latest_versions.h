#pragma once
// The latest-version map of one dataset's walk: for every unversioned
// identifier, the highest version (natural order) seen for it so far.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tesmo::drs {

/// What offering a version for an identifier decided.
enum class VersionDecision {
  New,    // first version of the identifier; it goes to latest
  Equal,  // the same version as the highest seen; it goes to latest
  Older,  // lower than the highest seen; it does not go to latest
  Newer,  // higher than the highest seen, which it replaces; it goes to latest
};

/// Owned by one worker; not safe for concurrent use.
class LatestVersions {
 public:
  /// Records `version` for `id` when it is new or higher than the highest
  /// seen, and says which of the four cases it was.
  VersionDecision offer(std::string_view id, std::string_view version);
  /// The highest version seen for `id`, or nullopt when it was never offered.
  /// The view stays valid until the next call to `offer`.
  std::optional<std::string_view> newest(std::string_view id) const;
  /// Number of distinct identifiers.
  std::size_t size() const { return versions_.size(); }

 private:
  std::unordered_map<std::string, std::string> versions_;
};

}  // namespace tesmo::drs
