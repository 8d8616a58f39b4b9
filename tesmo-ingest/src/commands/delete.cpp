#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <string>

#include <tesmo/os_error.h>
#include <tesmo/solr.h>
#include <text/text.h>

#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

namespace {

// The core that holds the newest version of every dataset, next to the
// configured one.
constexpr const char* kLatestCore = "latest";

AppError error(std::string message) { return AppError{std::move(message), {}}; }

AppError solr_error(const tesmo::solr::SolrError& e) { return error(e.message()); }

tl::expected<void, AppError> write_out(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return tl::unexpected(error(tesmo::os_error_message(errno)));
  }
  return {};
}

// `path` as an absolute prefix: an absolute path unchanged, any other joined
// to the working directory. Not normalised, so "..", "." and a trailing
// separator stay as typed and the prefix matches exactly what was asked for.
tl::expected<std::string, AppError> absolute_prefix(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return tl::unexpected(error(tesmo::os_error_message(errno)));
  std::string joined(cwd);
  std::free(cwd);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += path;
  if (!text::is_utf8(joined)) {
    return tl::unexpected(
        error(fmt::format("path contains invalid UTF-8: {}", text::lossy_utf8(joined))));
  }
  return joined;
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

tl::expected<void, AppError> delete_by_query(const std::string& path, bool yes,
                                     const config::Config& site) {
  auto solr = connect(site.solr);
  if (!solr) return tl::unexpected(solr_error(solr.error()));

  auto prefix = absolute_prefix(path);
  if (!prefix) return tl::unexpected(prefix.error());

  // Everything in the prefix is escaped, white space included, so that the
  // whole prefix stays one term; only the final "*" is a wildcard.
  tesmo::solr::QueryMap query;
  query.emplace(tesmo::solr::escape_query("file"), tesmo::solr::escape_query(*prefix) + "*");

  auto found = solr->search(site.solr.core, 0, query);
  if (!found) return tl::unexpected(solr_error(found.error()));
  const uint64_t count = found->response.num_found;
  if (count == 0) return tl::unexpected(error("No documents found matching the given path"));

  if (auto written = write_out(fmt::format("Found {} documents to delete\n", count)); !written) {
    return written;
  }
  if (yes) {
    if (auto written = write_out("Skipping confirmation and deleting\n"); !written) return written;
  } else {
    auto confirmed = prompt("Are you sure you want to continue? This is not reversible. [y/N]");
    if (!confirmed) return tl::unexpected(confirmed.error());
    if (!*confirmed) return tl::unexpected(error("Stopping."));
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
