/*
 * Remembers the highest version offered so far for each identifier and tells the caller how each
 * new offer ranks against it.
 */
#include "tesmo/drs/latest_versions.h"

#include "tesmo/natural_order.h"

namespace tesmo::drs {

VersionDecision LatestVersions::offer(std::string_view id, std::string_view version) {
  auto known = versions_.find(std::string(id));
  if (known == versions_.end()) {
    versions_.emplace(std::string(id), std::string(version));
    return VersionDecision::New;
  }
  const std::strong_ordering order = natural_compare(version, known->second);
  if (order == 0) return VersionDecision::Equal;
  if (order < 0) return VersionDecision::Older;
  // Only a strictly higher version gets here, so Equal and Older offers leave the stored one
  // untouched.
  known->second = std::string(version);
  return VersionDecision::Newer;
}

std::optional<std::string_view> LatestVersions::newest(std::string_view id) const {
  auto known = versions_.find(std::string(id));
  if (known == versions_.end()) return std::nullopt;
  // The view points into the stored string, so a later Newer offer for the same id invalidates it.
  return std::string_view(known->second);
}

}  // namespace tesmo::drs
