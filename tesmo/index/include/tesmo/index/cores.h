#pragma once
// The two cores a run writes.

#include <string>
#include <string_view>

namespace tesmo::index {

/// The core that holds the newest version of every dataset, beside the
/// files core that a site's configuration names.
inline constexpr std::string_view kLatestCore = "latest";

/// Where every file's document goes, and where the documents of the newest
/// version of each dataset go too.
struct Cores {
  std::string files = "files";
  std::string latest = std::string(kLatestCore);
};

}  // namespace tesmo::index
