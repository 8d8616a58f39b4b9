#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <tesmo/ingest/file_outcome.h>
#include <tesmo/ingest/path.h>
#include <base/os_error.h>
#include <base/text.h>

#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

namespace {

// A JSON string of `text`, which may hold any bytes (paths): invalid UTF-8
// is shown with replacement characters.
std::string json_string(std::string_view text) {
  return nlohmann::json(text::lossy_utf8(text)).dump();
}

// One line of the answer for the absolute path `path`; sets `documented`
// when the path gave a document.
std::string explain_line(const tesmo::ingest::Config& drs, const std::string& path, bool& documented) {
  documented = false;
  std::string line = "{\"path\":" + json_string(path) + ",\"dataset\":";
  const auto& datasets = drs.datasets;
  const auto dataset = std::find_if(datasets.begin(), datasets.end(), [&](const auto& d) {
    return tesmo::ingest::encloses(d.root(), path);
  });
  if (dataset == datasets.end()) {
    return line + "null,\"error\":\"not inside any configured dataset\"}\n";
  }
  line += json_string(dataset->name);
  auto outcome = tesmo::ingest::file_outcome(*dataset, path);
  if (!outcome) {
    line += ",\"error\":" + json_string(outcome.error().message);
    if (!outcome.error().cause.empty()) line += ",\"cause\":" + json_string(outcome.error().cause);
    return line + "}\n";
  }
  documented = true;
  // The document as the ingest sends it, byte for byte.
  line += ",\"document\":" + outcome->json;
  line += ",\"latest_id\":" + json_string(outcome->metadata.to_unversioned_identifier());
  return line + "}\n";
}

}  // namespace

tl::expected<int, AppError> explain(const std::vector<std::string>& paths,
                                    const tesmo::ingest::Config& drs) {
  bool all_documented = true;
  auto explain_one = [&](const std::string& typed) -> tl::expected<void, AppError> {
    auto path = tesmo::ingest::absolute(typed);
    if (!path) {
      return tl::unexpected(AppError{"error getting absolute path: " + path.error().message(), {}});
    }
    bool documented = false;
    const std::string line = explain_line(drs, *path, documented);
    all_documented = all_documented && documented;
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
      return tl::unexpected(AppError{tesmo::os_error_message(errno), {}});
    }
    return {};
  };

  for (const std::string& typed : paths) {
    if (typed != "-") {
      if (auto ok = explain_one(typed); !ok) return tl::unexpected(ok.error());
      continue;
    }
    // One path per line (a carriage return before the line feed, as files
    // written on Windows have, is no part of it); empty lines name no file.
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (auto ok = explain_one(line); !ok) return tl::unexpected(ok.error());
    }
  }
  if (std::fflush(stdout) != 0) return tl::unexpected(AppError{tesmo::os_error_message(errno), {}});
  return all_documented ? 0 : 1;
}

}  // namespace tesmo_ingest::commands
