#pragma once
// Reading what a run of tesmo-ingest printed on standard output: its lines,
// its log events and the report that ends an `ingest` or a `catalog`.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

/// The lines of `text` without their line ends; a final line end adds no
/// empty line.
std::vector<std::string> split_lines(std::string_view text);

/// Whether `line` begins with a timestamp such as 2026-01-02T03:04:05.123456Z
/// and a space, as every log line does.
bool is_log_start(std::string_view line);

/// The log events of `out`, each without its timestamp (" WARN target:
/// message", "ERROR target: message"), with the lines that continue a
/// message of several lines joined to it by "\n". The report (from a line
/// that begins with "[" or "total time took") continues no event.
std::vector<std::string> log_events(std::string_view out);

/// The first line of every log event, without its timestamp.
std::vector<std::string> log_lines(std::string_view out);

/// The log events at level ERROR.
std::vector<std::string> error_events(std::string_view out);

/// The report at the end of `out`, from the first block of a dataset (a line
/// "[name]" followed by "sent    " or "failed, ") or, without datasets, from
/// the line "total time took", with every duration replaced by "*".
std::string report_text(std::string_view out);

/// The block of report_text() for a dataset that was walked in full.
std::string report_block(std::string_view name, int sent, int skipped);

/// The names of the report's blocks, in their order.
std::vector<std::string> reported_datasets(std::string_view out);

/// What the report says of a dataset that was walked.
struct ReportCounts {
  int sent = -1;
  int skipped = -1;
  bool operator==(const ReportCounts&) const = default;
};

/// The datasets that the report shows as walked (a failed one is absent),
/// with their counts.
std::map<std::string, ReportCounts> report_counts(std::string_view out);

}  // namespace testing_support
