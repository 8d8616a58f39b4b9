#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <optional>
#include <string>

#include <tesmo/ingest/path.h>
#include <base/os_error.h>
#include <base/std_output.h>
#include <solr/solr.h>
#include <base/text.h>

#include "completion/model.h"
#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

namespace {

// The core that holds the newest version of every dataset, next to the
// configured one.
constexpr const char* kLatestCore = "latest";

AppError error(std::string message) { return AppError{std::move(message), {}}; }

AppError solr_error(const tesmo::solr::SolrError& e) { return error(e.message()); }

// What cannot be shown is not deleted: the run stops at the first failed
// write, before it asks.
tl::expected<void, AppError> write_out(std::string_view text) {
  if (tesmo::std_output::write(stdout, text) != 0) return tl::unexpected(output_error(stdout));
  return {};
}

// An absolute path is UTF-8 unless the working directory is not.
tl::expected<std::string, AppError> utf8_path(std::string path) {
  if (!text::is_utf8(path)) {
    return tl::unexpected(
        error(fmt::format("path contains invalid UTF-8: {}", text::lossy_utf8(path))));
  }
  return path;
}

// `path` as an absolute prefix for --prefix: an absolute path unchanged, any
// other joined to the working directory. Not normalised, so "..", "." and a
// trailing separator stay as typed and the text matches exactly what was
// asked for.
tl::expected<std::string, AppError> absolute_prefix(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return tl::unexpected(error(tesmo::os_error_message(errno)));
  std::string joined(cwd);
  std::free(cwd);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += path;
  return utf8_path(std::move(joined));
}

// `path` as the directory or file it names: absolute against the working
// directory and normalised lexically ("." and empty components go, ".."
// removes the one before it). Symbolic links are not resolved: documents hold
// paths as they were walked.
tl::expected<std::string, AppError> normalised_path(const std::string& path) {
  auto absolute = tesmo::ingest::absolute(path);
  if (!absolute) return tl::unexpected(error(absolute.error().message()));
  return utf8_path(std::move(*absolute));
}

// Whether the documents that `path` selects can belong to a configured
// dataset: the path lies inside a root or contains one (by whole components,
// or for a text prefix by text).
bool touches_a_dataset(const std::string& path, bool by_text, const tesmo::ingest::Config& drs) {
  for (const tesmo::ingest::Dataset& dataset : drs.datasets) {
    const std::string& root = dataset.root();
    if (by_text ? root.starts_with(path) || tesmo::ingest::encloses(root, path)
                : tesmo::ingest::encloses(root, path) || tesmo::ingest::encloses(path, root)) {
      return true;
    }
  }
  return false;
}

// `word` as a shell reads it back: as it is when it holds only characters
// that no shell treats specially, else in single quotes.
std::string shell_word(std::string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("/._-+,:@%=").find(c) != std::string_view::npos;
  });
  return plain ? std::string(word) : completion::sh_quote(word);
}

// The first line of an error, for a line of the confirmation.
std::string first_line(const std::string& message) { return message.substr(0, message.find('\n')); }

// A failure that a site's schema may cause for a facet or a sort (400),
// rather than a failure of Solr itself.
bool refused_by_schema(const tesmo::solr::SolrError& e) {
  const auto* answer = e.get_if<tesmo::solr::SolrError::ResponseNotOk>();
  return answer != nullptr && answer->status == 400;
}

constexpr uint64_t kShownDatasets = 10;
constexpr uint64_t kShownPaths = 5;

// The lines between the count and the question: counts per core, the
// datasets, the first paths, the siblings that a text prefix would take as
// well, and whether the path lies outside every configured dataset.
std::string confirmation(const tesmo::solr::Solr& solr, const std::string& core,
                         const std::string& q, uint64_t count,
                         const std::optional<tesmo::solr::Selection>& details,
                         const std::optional<uint64_t>& raw_count, const std::string& path,
                         bool by_text, bool in_a_dataset) {
  std::string out;
  tesmo::solr::SelectRequest latest_request{.q = q};
  auto latest = solr.select(kLatestCore, latest_request);
  if (latest) {
    out += fmt::format("Matching: {} in core {}, {} in core {}\n", count, core,
                       latest->num_found, kLatestCore);
  } else {
    out += fmt::format("Matching: {} in core {}; core {} could not be counted: {}\n", count, core,
                       kLatestCore, first_line(latest.error().message()));
  }

  // The datasets and paths, from one request when the schema allows it,
  // else each on its own so that what can be shown is shown.
  std::optional<tesmo::solr::Selection> datasets = details;
  std::optional<tesmo::solr::Selection> paths = details;
  std::string datasets_error;
  std::string paths_error;
  if (!details) {
    auto counted = solr.select(core, {.q = q, .facet_field = "dataset",
                                      .facet_limit = kShownDatasets + 1});
    if (counted) datasets = std::move(*counted);
    else datasets_error = first_line(counted.error().message());
    auto listed = solr.select(core, {.q = q, .rows = kShownPaths, .sort_by_file = true});
    if (listed) paths = std::move(*listed);
    else paths_error = first_line(listed.error().message());
  }

  if (datasets) {
    std::string list;
    uint64_t shown = 0;
    uint64_t in_shown = 0;
    for (const tesmo::solr::FacetCount& facet : datasets->facets) {
      if (shown == kShownDatasets) break;
      if (!list.empty()) list += ", ";
      list += fmt::format("{} ({})", facet.value, facet.count);
      in_shown += facet.count;
      ++shown;
    }
    if (datasets->facets.size() > kShownDatasets) list += ", and more";
    if (list.empty()) list = "none named";
    if (in_shown < count && datasets->facets.size() <= kShownDatasets) {
      list += fmt::format(", without a dataset ({})", count - in_shown);
    }
    out += fmt::format("Datasets: {}\n", list);
  } else {
    out += fmt::format("Datasets: could not be counted: {}\n", datasets_error);
  }
  if (paths) {
    out += fmt::format("First {} of {} paths, in the order Solr sorts them:\n",
                       paths->files.size(), count);
    for (const std::string& file : paths->files) out += fmt::format("  {}\n", file);
  } else {
    out += fmt::format("Paths: could not be listed: {}\n", paths_error);
  }

  if (by_text) {
    out += fmt::format(
        "Matching by text: every path that begins with \"{}\", whole names or not\n", path);
  } else if (raw_count && *raw_count > count) {
    out += fmt::format(
        "Kept: {} documents whose paths begin with the same text as {} but lie beside it (a "
        "sibling whose name begins with \"{}\"); delete --prefix would take them too\n",
        *raw_count - count, path, path.substr(path.rfind('/') + 1));
  }
  if (!in_a_dataset) out += fmt::format("Note: {} lies outside every configured dataset\n", path);
  return out;
}

}  // namespace

tl::expected<bool, AppError> prompt(std::string_view question) {
  if (auto written = write_out(std::string(question) + " "); !written) {
    return tl::unexpected(written.error());
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  errno = 0;
  const ssize_t length = getline(&line, &capacity, stdin);
  const int read_errno = errno;
  std::string answer;
  if (length > 0) answer.assign(line, static_cast<std::size_t>(length));
  std::free(line);
  if (length < 0 && std::ferror(stdin)) {
    std::clearerr(stdin);
    return tl::unexpected(error(tesmo::os_error_message(read_errno)));
  }
  if (!text::is_utf8(answer)) return tl::unexpected(error("stream did not contain valid UTF-8"));
  const std::string_view trimmed = text::trim(answer);
  return trimmed == "y" || trimmed == "Y";
}

tl::expected<void, AppError> delete_by_query(const DeleteOpts& opts, const config::Config& site,
                                             const tesmo::ingest::Config& drs) {
  auto solr = connect(site.solr);
  if (!solr) return tl::unexpected(solr_error(solr.error()));

  auto path = opts.prefix ? absolute_prefix(opts.path) : normalised_path(opts.path);
  if (!path) return tl::unexpected(path.error());

  // Everything in the path is escaped, white space included, so that it
  // stays one term; only the final "*" is a wildcard. A whole-component
  // match takes the path itself or what lies below it as a directory.
  const std::string term = tesmo::solr::escape_query(*path);
  const std::string raw = term + "*";
  tesmo::solr::QueryMap query;
  query.emplace(tesmo::solr::escape_query("file"),
                opts.prefix ? raw : fmt::format("({} OR {}\\/*)", term, term));
  const std::string q = tesmo::solr::build_query_str(query);

  // The count, with the datasets and the first paths when the schema can
  // facet and sort; a schema that refuses them still gets the count.
  std::optional<tesmo::solr::Selection> details;
  uint64_t count = 0;
  auto found = solr->select(site.solr.core, {.q = q,
                                             .rows = kShownPaths,
                                             .sort_by_file = true,
                                             .facet_field = "dataset",
                                             .facet_limit = kShownDatasets + 1});
  if (found) {
    count = found->num_found;
    details = std::move(*found);
  } else if (refused_by_schema(found.error())) {
    auto counted = solr->search(site.solr.core, 0, query);
    if (!counted) return tl::unexpected(solr_error(counted.error()));
    count = counted->response.num_found;
  } else {
    return tl::unexpected(solr_error(found.error()));
  }
  // How many documents the raw text would match, for what a whole-component
  // match leaves beside the path.
  std::optional<uint64_t> raw_count;
  if (!opts.prefix) {
    tesmo::solr::QueryMap raw_query;
    raw_query.emplace(tesmo::solr::escape_query("file"), raw);
    auto by_text = solr->select(site.solr.core, {.q = tesmo::solr::build_query_str(raw_query)});
    if (by_text) raw_count = by_text->num_found;
  }
  if (count == 0) {
    AppError none = error("No documents found matching the given path");
    if (raw_count && *raw_count > 0) {
      none.advice.push_back(fmt::format(
          "{} documents have paths that begin with the text {} (a sibling whose name begins "
          "with \"{}\"); tesmo-ingest delete --prefix {} would take them",
          *raw_count, *path, path->substr(path->rfind('/') + 1), shell_word(*path)));
    }
    return tl::unexpected(std::move(none));
  }

  std::string shown = fmt::format("Found {} documents to delete\n", count);
  shown += confirmation(*solr, site.solr.core, q, count, details, raw_count, *path,
                        opts.prefix, touches_a_dataset(*path, opts.prefix, drs));
  if (auto written = write_out(shown); !written) return written;
  if (opts.dry_run) return write_out("Dry run: nothing was deleted\n");
  if (opts.yes) {
    if (auto written = write_out("Skipping confirmation and deleting\n"); !written) return written;
  } else {
    auto confirmed = prompt("Are you sure you want to continue? This is not reversible. [y/N]");
    if (!confirmed) return tl::unexpected(confirmed.error());
    if (!*confirmed) {
      AppError stopped = error("Stopping.");
      if (::isatty(STDIN_FILENO) != 1) {
        stopped.advice.push_back(
            "standard input is not a terminal, so the question could not be asked; -y deletes "
            "without asking");
      }
      return tl::unexpected(std::move(stopped));
    }
  }

  // Both deletions are in flight together and both are awaited before either
  // result is looked at; a failure of one does not stop the other.
  auto in_core = solr->delete_async(site.solr.core, query);
  auto in_latest = solr->delete_async(kLatestCore, query);
  const auto core_result = in_core.get();
  const auto latest_result = in_latest.get();
  if (!core_result) return tl::unexpected(solr_error(core_result.error()));
  if (!latest_result) return tl::unexpected(solr_error(latest_result.error()));
  return {};
}

}  // namespace tesmo_ingest::commands
