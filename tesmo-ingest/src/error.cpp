#include "tesmo_ingest/error.h"

#include <fmt/format.h>

#include <string_view>

#include <base/os_error.h>
#include <base/std_output.h>

namespace tesmo_ingest {

namespace {

// Appends `text` after `first_prefix`; every further line of `text` is
// indented by as many spaces as the prefix is wide, so that the lines of a
// multi-line message start in one column.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view text) {
  out += first_prefix;
  const std::string continuation(first_prefix.size(), ' ');
  for (;;) {
    const std::size_t end = text.find('\n');
    out += text.substr(0, end);
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    out += continuation;
  }
}

}  // namespace

std::string render_error(const AppError& error) {
  std::string out = "Error: " + error.message + "\n";
  if (!error.hint.empty()) append_indented(out, "  ", error.hint);
  if (error.causes.size() == 1) {
    out += "\nCaused by:\n";
    append_indented(out, "    ", error.causes.front());
  } else if (!error.causes.empty()) {
    out += "\nCaused by:\n";
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
      append_indented(out, fmt::format("{:>5}: ", i), error.causes[i]);
    }
  }
  if (!error.location.empty()) out += "  in " + error.location + "\n";
  for (const std::string& line : error.advice) append_indented(out, "  ", line);
  return out;
}

AppError output_error(std::FILE* stream) {
  const std::string_view name = stream == stderr ? "standard error" : "standard output";
  return AppError{fmt::format("write error on {}: {}", name,
                              tesmo::os_error_message(tesmo::std_output::first_error(stream))),
                  {}};
}

}  // namespace tesmo_ingest
