// End-to-end tests of `tesmo-ingest explain`: for every path it says what
// `ingest` would do with the file, in the ingest's own words, without
// contacting Solr.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmip5_cases.h"
#include "output.h"
#include "process.h"
#include "site.h"
#include "solr_server.h"

namespace {

using ::testing::HasSubstr;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SolrServer;
using testing_support::cmor;
using testing_support::split_lines;

constexpr const char* kCmip6 =
    "CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Omon/tos/gn/v20190101/"
    "tos_Omon_MODEL_historical_r1i1p1f1_gn_185001-201412.nc";
constexpr const char* kCmip6Missing =
    "CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Amon/tas/gn/v20190101/"
    "tas_Amon_MODEL_historical_r1i1p1f1_gn_185001-201412.nc";


// A site with a CMOR dataset "d" and a CMIP6 dataset "c6" whose one file is
// a real netCDF file.
class Site : public testing_support::Site {
 public:
  explicit Site(uint16_t port) : testing_support::Site(port) {
    write_datasets(fmt::format(
        "[d]\nroot_dir = \"{}\"\ndrs_format = \"cmor\"\n[c6]\nroot_dir = \"{}\"\n"
        "drs_format = \"cmip6\"\n",
        data("d"), data("c6")));
    made_ = netcdf(std::string("c6/") + kCmip6).status == 0;
  }
  bool made() const { return made_; }

  ProcessResult explain(std::vector<std::string> args, ProcessOptions options = {}) const {
    args.insert(args.begin(), "explain");
    return testing_support::run_with_config(data("../config"), args, std::move(options));
  }

 private:
  bool made_ = false;
};

std::vector<nlohmann::json> json_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  for (const std::string& line : split_lines(out)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The messages of the warn lines of an ingest's output, with their fields.
std::vector<std::string> warnings(const std::string& out) {
  const std::string prefix = " WARN tesmo::drs::ingest: ";
  std::vector<std::string> result;
  for (const std::string& event : testing_support::log_events(out)) {
    if (event.rfind(prefix, 0) == 0) result.push_back(event.substr(prefix.size()));
  }
  return result;
}

TEST(Explain, SaysWhatTheIngestSendsAndLogs) {
  SolrServer solr;
  Site site(solr.port());
  ASSERT_TRUE(site.made());
  const std::string good = site.file("d/" + cmor("M", "tas", "185001-189912"));
  const std::string other = site.file("d/" + cmor("N", "pr", "1850-1899"));
  const std::string readme = site.file("d/README");
  const std::string months = site.file("d/" + cmor("M", "tas", "185013-189912"));
  const std::string non_utf8 = site.file("d/act/tas\xff.nc");
  const std::string cmip6 = site.data(std::string("c6/") + kCmip6);
  // Not netCDF: the warning carries netCDF's reason.
  const std::string unreadable = site.file(std::string("c6/") + kCmip6Missing);

  const ProcessResult ingest = site.ingest({"--batch-size", "100"});
  ASSERT_EQ(ingest.status, 0) << ingest.err;
  std::string bodies;
  for (const auto& request : solr.request_log()) {
    if (request.core == "files") bodies += request.body;
  }
  // The two datasets run at once: their warnings apart, each in walk order.
  std::vector<std::string> warned;
  std::vector<std::string> warned_c6;
  for (const std::string& w : warnings(ingest.out)) {
    (w.rfind(site.data("c6"), 0) == 0 ? warned_c6 : warned).push_back(w);
  }
  ASSERT_EQ(warned.size(), 3u) << ingest.out;
  ASSERT_EQ(warned_c6.size(), 1u) << ingest.out;

  // The paths as `find` would list them, with one outside every dataset.
  const std::string outside = site.data("elsewhere/x.nc");
  const std::vector<std::string> paths = {good,     other, readme,     months,
                                          non_utf8, cmip6, unreadable, outside};
  // Lines as a file written on Windows holds them, with a carriage return.
  std::string input;
  for (const std::string& p : paths) input += p + "\r\n";
  ProcessOptions options;
  options.stdin_text = input + "\n";
  const ProcessResult run = site.explain({"-"}, options);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> out_lines = split_lines(run.out);
  ASSERT_EQ(out_lines.size(), paths.size()) << run.out;
  const std::vector<nlohmann::json> lines = json_lines(run.out);

  // Documents: byte for byte what the ingest sent, with their identifiers.
  for (const std::size_t i : {0, 1, 5}) {
    const nlohmann::json& line = lines[i];
    EXPECT_EQ(line["path"], paths[i]);
    EXPECT_EQ(line["dataset"], i == 5 ? "c6" : "d");
    EXPECT_FALSE(line.contains("error")) << line;
    // The line as written: the document's text between its two neighbours.
    const std::string& text = out_lines[i];
    const std::size_t begin = text.find(",\"document\":{");
    const std::size_t end = text.rfind("},\"latest_id\":");
    ASSERT_NE(begin, std::string::npos) << text;
    ASSERT_NE(end, std::string::npos) << text;
    const std::string document = text.substr(begin + 12, end + 1 - (begin + 12));
    EXPECT_THAT(bodies, HasSubstr(document)) << text;
    EXPECT_EQ(nlohmann::json::parse(document), line["document"]);
  }
  EXPECT_EQ(lines[0]["latest_id"], "act.prod.INST.M.exp.mon.atmos.Amon.r1i1p1.tas");
  EXPECT_EQ(lines[5]["latest_id"], "CMIP6.CMIP.INST.MODEL.historical.mon.ocean.Omon.r1i1p1f1.tos.gn");
  EXPECT_EQ(lines[5]["document"]["realm"], "ocean");
  // The keys in the order the documentation gives.
  EXPECT_EQ(out_lines[0].rfind("{\"path\":", 0), 0u);

  // Skipped files: the ingest's warning, word for word (the walk meets them
  // in descending order of their names).
  EXPECT_EQ(lines[2]["error"], warned[2]);
  EXPECT_EQ(lines[3]["error"], warned[1]);
  EXPECT_THAT(warned[1], HasSubstr("time range is not a valid date range"));
  // Shown with the replacement character, as the warning shows it.
  EXPECT_EQ(lines[4]["path"], site.data("d/act/tas\xef\xbf\xbd.nc"));
  EXPECT_EQ(lines[4]["error"], warned[0]);
  for (const std::size_t i : {2, 3, 4}) {
    EXPECT_EQ(lines[i]["dataset"], "d");
    EXPECT_FALSE(lines[i].contains("document"));
    EXPECT_FALSE(lines[i].contains("latest_id"));
  }
  // The cause is the warning line's field.
  EXPECT_EQ(lines[6]["cause"], "NetCDF: Unknown file format");
  EXPECT_EQ(lines[6]["error"].get<std::string>() + " cause=\"NetCDF: Unknown file format\"",
            warned_c6[0]);
  EXPECT_EQ(out_lines[7], "{\"path\":" + nlohmann::json(outside).dump() +
                              ",\"dataset\":null,\"error\":\"not inside any configured dataset\"}");
}

TEST(Explain, PathsAreMadeAbsoluteAndNeedNotExist) {
  Site site(9);
  ASSERT_TRUE(site.made());
  // A CMOR path is read from its text alone; the CMIP6 file exists.
  const std::string relative = "d/../d/" + cmor("M", "tas", "185001-189912");
  ProcessOptions options;
  options.cwd = site.data();
  // Log lines go to standard error, never between the JSON lines.
  const ProcessResult run = site.explain({relative, std::string("c6/") + kCmip6}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<nlohmann::json> lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0]["path"], site.data("d/" + cmor("M", "tas", "185001-189912")));
  EXPECT_EQ(lines[0]["document"]["file"], lines[0]["path"]);
  EXPECT_EQ(lines[1]["document"]["time_frequency"], "mon");

  const ProcessResult verbose = testing_support::run_with_config(
      site.data("../config"), {"-vvv", "explain", relative}, options);
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(json_lines(verbose.out).size(), 1u);
  EXPECT_THAT(verbose.err, HasSubstr("DEBUG tesmo_ingest::config: loading drs config from "));
}

TEST(Explain, ACmip6FileThatCannotBeReadIsAnError) {
  Site site(9);
  ASSERT_TRUE(site.made());
  const ProcessResult run = site.explain({site.data(std::string("c6/") + kCmip6Missing)});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<nlohmann::json> lines = json_lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  EXPECT_EQ(lines[0]["dataset"], "c6");
  EXPECT_EQ(lines[0]["error"], site.data(std::string("c6/") + kCmip6Missing) +
                                   " not a valid drs file, skipping:\nerror extracting necessary "
                                   "metadata from netcdf file");
  EXPECT_EQ(lines[0]["cause"], "No such file or directory");
}

}  // namespace
