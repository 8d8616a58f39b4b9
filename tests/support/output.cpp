/*
 * Splits captured output into lines and sorts them into log events and the closing report. The log
 * functions build on log_events, which recognises an event by its timestamp; the report functions
 * build on report_lines, which drops what comes before the first block or total line. Durations
 * are masked so that reports can be compared as text.
 */
#include "output.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

namespace testing_support {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A line that begins a block of the report: "[name]" followed by its count
// or its failure.
bool is_block_start(const std::vector<std::string>& lines, std::size_t i) {
  const std::string& line = lines[i];
  // A bracketed line alone is not enough, since other output may look like one; the line after it
  // decides.
  return line.size() > 2 && line.front() == '[' && line.back() == ']' && i + 1 < lines.size() &&
         (starts_with(lines[i + 1], "sent    ") || starts_with(lines[i + 1], "failed, "));
}

// The lines of the report, from its first block or its total line.
std::vector<std::string> report_lines(std::string_view out) {
  std::vector<std::string> lines = split_lines(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_block_start(lines, i) || starts_with(lines[i], "total time took ")) {
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i));
      return lines;
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line end, `end` is npos and substr takes the rest. "a\n\nb\n" gives "a", "" and
    // "b".
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_log_start(std::string_view line) {
  // Each 'd' stands for a digit and any other character for itself; the 28 characters include the
  // space after the Z.
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
  if (line.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

std::vector<std::string> log_events(std::string_view out) {
  constexpr std::size_t kTimestamp = std::string_view("dddd-dd-ddTdd:dd:dd.ddddddZ ").size();
  std::vector<std::string> events;
  bool in_event = false;
  for (const std::string& line : split_lines(out)) {
    if (is_log_start(line)) {
      events.push_back(line.substr(kTimestamp));
      in_event = true;
    } else if (starts_with(line, "[") || starts_with(line, "total time took")) {
      // Lines after this one are dropped until the next timestamp, so the rest of the report does
      // not join the last event.
      in_event = false;
    } else if (in_event) {
      events.back() += "\n" + line;
    }
  }
  return events;
}

std::vector<std::string> log_lines(std::string_view out) {
  std::vector<std::string> lines = log_events(out);
  // For a one-line event find gives npos, which erase would reject with an exception; the minimum
  // turns it into the size, and nothing is erased.
  for (std::string& line : lines) line.erase(std::min(line.find('\n'), line.size()));
  return lines;
}

std::vector<std::string> error_events(std::string_view out) {
  std::vector<std::string> errors;
  for (std::string& event : log_events(out)) {
    // The level follows the timestamp directly, so ERROR stands at the start, while a shorter
    // level such as WARN is padded with a space.
    if (starts_with(event, "ERROR ")) errors.push_back(std::move(event));
  }
  return errors;
}

std::string report_text(std::string_view out) {
  std::string text;
  for (std::string line : report_lines(out)) {
    // Must give the same text as report_block, which writes "took    *" too.
    if (starts_with(line, "took    ")) line = "took    *";
    if (starts_with(line, "total time took ")) line = "total time took *";
    text += line + "\n";
  }
  return text;
}

std::string report_block(std::string_view name, int sent, int skipped) {
  return fmt::format("[{}]\nsent    {}\nskipped {}\ntook    *\n\n", name, sent, skipped);
}

std::vector<std::string> reported_datasets(std::string_view out) {
  const std::vector<std::string> lines = report_lines(out);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_block_start(lines, i)) names.push_back(lines[i].substr(1, lines[i].size() - 2));
  }
  return names;
}

std::map<std::string, ReportCounts> report_counts(std::string_view out) {
  const std::vector<std::string> lines = report_lines(out);
  std::map<std::string, ReportCounts> counts;
  // A block needs two lines after its name; a failed one has no "sent    " line and is passed
  // over.
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (!is_block_start(lines, i) || !starts_with(lines[i + 1], "sent    ") ||
        !starts_with(lines[i + 2], "skipped ")) {
      continue;
    }
    // Both labels are 8 characters wide with their padding, so "sent    12" yields 12; of two
    // blocks with one name, the later counts stay.
    counts[lines[i].substr(1, lines[i].size() - 2)] = {std::stoi(lines[i + 1].substr(8)),
                                                       std::stoi(lines[i + 2].substr(8))};
  }
  return counts;
}

}  // namespace testing_support
