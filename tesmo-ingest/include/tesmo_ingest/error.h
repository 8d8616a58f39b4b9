#pragma once
// The application's error value: a message and a chain of causes.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tesmo_ingest {

struct AppError {
  std::string message;
  std::vector<std::string> causes;  // nearest cause first
  /// Where a configuration error lies ("{path}" or "{path}, line {n}"),
  /// shown on a line of its own after everything else; empty: nowhere.
  std::string location;
  /// What a refused value may be ("solr.port is a TCP port from 1 to
  /// 65535"), shown on a line of its own after the message; empty: none.
  std::string hint;
  /// What to do next ("delete --prefix /data/x would take them"), each on a
  /// line of its own after everything else; empty: nothing to say.
  std::vector<std::string> advice;

  /// An error whose message is `context` and whose first cause is this error.
  AppError context(std::string context_message) const {
    AppError outer{std::move(context_message), {message}, location, hint, advice};
    outer.causes.insert(outer.causes.end(), causes.begin(), causes.end());
    return outer;
  }
};

/// The text printed on standard error: "Error: {message}\n", then
/// "  {hint}" where there is one, then for causes a blank line, "Caused by:"
/// and one line per cause (indented by four spaces for a single cause,
/// numbered "    0: " for several), continuation lines aligned with the
/// first; then "  in {location}" where there is one, and "  {line}" for
/// every line of advice.
std::string render_error(const AppError& error);

/// "write error on standard output: {system error}" (or standard error):
/// the first write to `stream` that failed (tesmo::std_output).
AppError output_error(std::FILE* stream);

}  // namespace tesmo_ingest
