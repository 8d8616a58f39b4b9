#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <string>

#include <base/path.h>
#include <base/os_error.h>
#include <base/std_output.h>
#include <solr/solr.h>
#include <tesmo/index/cores.h>
#include <tesmo/index/delete_plan.h>
#include <base/text.h>

#include "completion/model.h"
#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

namespace {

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
  auto cwd = tesmo::path::current_dir();
  if (!cwd) return tl::unexpected(error(cwd.error().message()));
  return utf8_path(tesmo::path::join(*cwd, path));
}

// `path` as the directory or file it names: absolute against the working
// directory and normalised lexically ("." and empty components go, ".."
// removes the one before it). Symbolic links are not resolved: documents hold
// paths as they were walked.
tl::expected<std::string, AppError> normalised_path(const std::string& path) {
  auto absolute = tesmo::path::absolute(path);
  if (!absolute) return tl::unexpected(error(absolute.error().message()));
  return utf8_path(std::move(*absolute));
}

// Whether the documents that `path` selects can belong to a configured
// dataset: the path lies inside a root or contains one (by whole components,
// or for a text prefix by text).
bool touches_a_dataset(const std::string& path, bool by_text, const tesmo::layout::Config& drs) {
  for (const tesmo::layout::Dataset& dataset : drs.datasets) {
    const std::string& root = dataset.root();
    if (by_text ? root.starts_with(path) || tesmo::path::encloses(root, path)
                : tesmo::path::encloses(root, path) || tesmo::path::encloses(path, root)) {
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

// The lines between the count and the question: counts per core, the
// datasets, the first paths, the siblings that a text prefix would take as
// well, and whether the path lies outside every configured dataset.
std::string confirmation(const tesmo::index::DeletePlan& plan, bool in_a_dataset) {
  using tesmo::index::kShownDatasets;
  const std::string& path = plan.target.path;
  const uint64_t count = plan.count;
  std::string out;
  if (plan.in_latest) {
    out += fmt::format("Matching: {} in core {}, {} in core {}\n", count, plan.core, *plan.in_latest,
                       tesmo::index::kLatestCore);
  } else {
    out += fmt::format("Matching: {} in core {}; core {} could not be counted: {}\n", count, plan.core,
                       tesmo::index::kLatestCore, first_line(plan.in_latest.error().message()));
  }

  if (const auto& datasets = plan.datasets) {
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
    out += fmt::format("Datasets: could not be counted: {}\n", first_line(datasets.error().message()));
  }
  if (const auto& paths = plan.paths) {
    out += fmt::format("First {} of {} paths, in the order Solr sorts them:\n", paths->files.size(),
                       count);
    for (const std::string& file : paths->files) out += fmt::format("  {}\n", file);
  } else {
    out += fmt::format("Paths: could not be listed: {}\n", first_line(paths.error().message()));
  }

  if (plan.target.by_text) {
    out += fmt::format(
        "Matching by text: every path that begins with \"{}\", whole names or not\n", path);
  } else if (plan.by_text_count && *plan.by_text_count > count) {
    out += fmt::format(
        "Kept: {} documents whose paths begin with the same text as {} but lie beside it (a "
        "sibling whose name begins with \"{}\"); delete --prefix would take them too\n",
        *plan.by_text_count - count, path, tesmo::path::file_name(path));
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

tl::expected<void, AppError> delete_by_query(const DeleteOpts& opts, const config::SiteConfig& site,
                                             const tesmo::layout::Config& drs) {
  auto solr = connect(site.solr);
  if (!solr) return tl::unexpected(solr_error(solr.error()));

  auto path = opts.prefix ? absolute_prefix(opts.path) : normalised_path(opts.path);
  if (!path) return tl::unexpected(path.error());

  // Everything in the path is escaped, white space included, so that it
  // stays one term; only the final "*" is a wildcard.
  auto plan = tesmo::index::plan_delete(*solr, site.solr.core, {*path, opts.prefix});
  if (!plan) return tl::unexpected(solr_error(plan.error()));
  if (plan->count == 0) {
    AppError none = error("No documents found matching the given path");
    if (plan->by_text_count && *plan->by_text_count > 0) {
      none.advice.push_back(fmt::format(
          "{} documents have paths that begin with the text {} (a sibling whose name begins "
          "with \"{}\"); tesmo-ingest delete --prefix {} would take them",
          *plan->by_text_count, *path, path->substr(path->rfind('/') + 1), shell_word(*path)));
    }
    return tl::unexpected(std::move(none));
  }

  std::string shown = fmt::format("Found {} documents to delete\n", plan->count);
  shown += confirmation(*plan, touches_a_dataset(*path, opts.prefix, drs));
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

  if (auto deleted = tesmo::index::carry_out(*solr, *plan); !deleted) {
    return tl::unexpected(solr_error(deleted.error()));
  }
  return {};
}

}  // namespace tesmo_ingest::commands
