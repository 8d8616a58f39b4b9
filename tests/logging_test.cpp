// The log records of the built binary as a log shipper reads them: with
// --log-format json one JSON object per record on one line, whatever its
// message holds, beside the report on standard output; and -q, which keeps
// the errors alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cmip5_cases.h"
#include "output.h"
#include "shared_solr.h"
#include "site.h"

namespace {

using ::testing::HasSubstr;
using testing_support::ProcessResult;
using testing_support::is_log_start;
using testing_support::split_lines;

class Logging : public testing_support::SharedSolrTest<Logging> {
 protected:
  // Two datasets: "good", with one file to send, a file its layout refuses
  // (a message of two lines), one whose name holds an escape sequence and a
  // line feed, and a broken link (a warning with a cause); and "gone",
  // whose root does not exist and which fails. A key the configuration does
  // not know adds a warning of its own.
  Logging() : site_(server_->port()) {
    site_.file("good/" + testing_support::esgf("M", "v1", "tas"));
    site_.file("good/act/not-drs.nc");
    site_.file("good/act/evil\x1b]0;owned\x07\nline.nc");
    const std::string link = site_.data("good/act/broken.nc");
    EXPECT_EQ(::symlink("nowhere", link.c_str()), 0);
    site_.write_datasets("[good]\nroot_dir = \"" + site_.data("good") +
                         "\"\ndrs_format = \"cmip5\"\ncolour = \"red\"\n"
                         "[gone]\nroot_dir = \"" + site_.data("gone") +
                         "\"\ndrs_format = \"cmip5\"\n");
  }

  testing_support::Site site_;
};

TEST_F(Logging, JsonRecordsOnePerLine) {
  const ProcessResult text = site_.ingest();
  ASSERT_EQ(text.status, 1) << text.err;

  testing_support::ProcessOptions json_options;
  json_options.args = {"--log-format", "json"};
  const ProcessResult run = site_.run({"ingest"}, json_options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "Error: 1 of 2 datasets failed\n");

  // The same records as the text lines, each on one line; the rest of
  // standard output is the report, as it is without the option.
  std::size_t text_records = 0;
  for (const std::string& line : split_lines(text.out)) text_records += is_log_start(line);
  std::vector<nlohmann::json> records;
  std::vector<std::string> report;
  for (const std::string& line : split_lines(run.out)) {
    if (line.starts_with("{")) {
      records.push_back(nlohmann::json::parse(line));
    } else {
      report.push_back(line);
    }
  }
  EXPECT_EQ(records.size(), text_records) << run.out << "\n" << text.out;
  EXPECT_EQ(records.size(), 5u) << run.out;
  EXPECT_EQ(report.front(), "[good]");
  EXPECT_EQ(report.at(1), "sent    1");
  EXPECT_EQ(report.at(2), "skipped 3");
  for (const std::string& line : report) EXPECT_FALSE(is_log_start(line)) << line;

  for (const nlohmann::json& record : records) {
    EXPECT_TRUE(record.at("time").is_string()) << record;
    EXPECT_TRUE(record.at("message").is_string()) << record;
    EXPECT_TRUE(record.at("target").is_string()) << record;
  }
  const auto find = [&records](std::string_view part) -> nlohmann::json {
    for (const nlohmann::json& record : records) {
      if (record.at("message").get<std::string>().find(part) != std::string::npos) return record;
    }
    return nullptr;
  };
  const nlohmann::json unknown_key = find("unknown key colour");
  ASSERT_FALSE(unknown_key.is_null()) << run.out;
  EXPECT_EQ(unknown_key.at("level"), "WARN");
  EXPECT_EQ(unknown_key.at("target"), "tesmo_ingest::config");

  // A message of two lines stays one record; a name is given as it is, not
  // as the text lines escape it.
  const nlohmann::json refused = find("not-drs.nc not a valid drs file, skipping:\n");
  ASSERT_FALSE(refused.is_null()) << run.out;
  EXPECT_EQ(refused.at("level"), "WARN");
  EXPECT_EQ(refused.at("target"), "tesmo::drs::ingest");
  const nlohmann::json evil = find("evil");
  ASSERT_FALSE(evil.is_null()) << run.out;
  EXPECT_THAT(evil.at("message").get<std::string>(),
              HasSubstr(site_.data("good/act/evil\x1b]0;owned\x07\nline.nc") +
                        " not a valid drs file"));
  EXPECT_THAT(text.out, HasSubstr("evil\\u{1b}]0;owned\\u{7}\\nline.nc not a valid drs file"));

  const nlohmann::json broken = find("found broken file, skipping: ");
  ASSERT_FALSE(broken.is_null()) << run.out;
  EXPECT_EQ(broken.at("cause"), "No such file or directory (os error 2)");

  const nlohmann::json failed = find("error while processing a DRS dataset");
  ASSERT_FALSE(failed.is_null()) << run.out;
  EXPECT_EQ(failed.at("level"), "ERROR");
  EXPECT_EQ(failed.at("dataset"), "gone");
  EXPECT_THAT(failed.at("cause").get<std::string>(), HasSubstr("No such file or directory"));

  // At -v the records of a dataset's worker carry its span's fields.
  json_options.args = {"-v", "--log-format", "json"};
  const ProcessResult verbose = site_.run({"ingest", "--dataset", "good"}, json_options);
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  bool spanned = false;
  for (const std::string& line : split_lines(verbose.out)) {
    if (!line.starts_with("{")) continue;
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record.at("spans").empty()) continue;
    spanned = true;
    EXPECT_EQ(record.at("spans").at(0).at("name"), "ingest_dataset") << line;
    EXPECT_EQ(record.at("dataset"), "good") << line;
    EXPECT_EQ(record.at("batch_size"), 1000) << line;
  }
  EXPECT_TRUE(spanned) << verbose.out;
}

// -q keeps the errors; the report and the exit status stay as they are.
TEST_F(Logging, QuietShowsErrorsOnly) {
  testing_support::ProcessOptions quiet;
  quiet.args = {"-q"};
  const ProcessResult run = site_.run({"ingest"}, quiet);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: 1 of 2 datasets failed\n");
  std::vector<std::string> records;
  for (const std::string& line : split_lines(run.out)) {
    if (is_log_start(line)) records.push_back(line);
  }
  ASSERT_EQ(records.size(), 1u) << run.out;
  EXPECT_THAT(records[0], HasSubstr("ERROR tesmo::drs::ingest: error while processing a DRS dataset"));
  EXPECT_THAT(run.out, HasSubstr("[good]\nsent    1\nskipped 3\n"));
}

}  // namespace
