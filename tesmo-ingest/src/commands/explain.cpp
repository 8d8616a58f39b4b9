#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <tesmo/layout/file_outcome.h>
#include <base/path.h>
#include <base/json_writer.h>
#include <base/std_output.h>
#include <base/text.h>

#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

namespace {

// One line of the answer for the absolute path `path`; sets `documented`
// when the path gave a document. Paths may hold any bytes: invalid UTF-8 is
// shown with replacement characters.
std::string explain_line(const tesmo::layout::Config& drs, const std::string& path, bool& documented) {
  documented = false;
  tesmo::json::Writer line;
  line.begin_object();
  line.key("path").string(path);
  const auto& datasets = drs.datasets;
  const auto dataset = std::find_if(datasets.begin(), datasets.end(), [&](const auto& d) {
    return tesmo::path::encloses(d.root(), path);
  });
  if (dataset == datasets.end()) {
    line.key("dataset").null();
    line.key("error").string("not inside any configured dataset");
    return line.end_object().take() + "\n";
  }
  line.key("dataset").string(dataset->name);
  auto outcome = tesmo::layout::file_outcome(*dataset, path);
  if (!outcome) {
    line.key("error").string(outcome.error().message);
    if (!outcome.error().cause.empty()) line.key("cause").string(outcome.error().cause);
    return line.end_object().take() + "\n";
  }
  documented = true;
  // The document as the ingest sends it, byte for byte.
  line.key("document").raw(outcome->json);
  line.key("latest_id").string(outcome->metadata.to_unversioned_identifier());
  return line.end_object().take() + "\n";
}

}  // namespace

tl::expected<int, AppError> explain(const std::vector<std::string>& paths,
                                    const tesmo::layout::Config& drs) {
  bool all_documented = true;
  auto explain_one = [&](const std::string& typed) -> tl::expected<void, AppError> {
    auto path = tesmo::path::absolute(typed);
    if (!path) {
      return tl::unexpected(AppError{"error getting absolute path: " + path.error().message(), {}});
    }
    bool documented = false;
    const std::string line = explain_line(drs, *path, documented);
    all_documented = all_documented && documented;
    if (tesmo::std_output::write(stdout, line) != 0) return tl::unexpected(output_error(stdout));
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
  return all_documented ? 0 : 1;
}

}  // namespace tesmo_ingest::commands
