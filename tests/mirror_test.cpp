// End-to-end tests of what an ingest removes from the index: superseded
// versions from the latest core (by default) and, with --prune, the
// documents of files that are gone from disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cmip5_cases.h"
#include "cmip6_cases.h"
#include "files.h"
#include "layout_cases.h"
#include "output.h"
#include "process.h"
#include "shared_solr.h"
#include "site.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::ProcessResult;
using testing_support::Site;
using testing_support::sorted;
using testing_support::esgf;
using testing_support::log_lines;
using testing_support::report_text;
using testing_support::split_lines;

// The log lines at warn level and above, and the info lines of the removals.
std::vector<std::string> notable(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : log_lines(out)) {
    const bool removal = line.find("removed ") != std::string::npos || line.find("pruned ") != std::string::npos;
    if (removal || line.rfind(" INFO", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// The latest_id of every line that explain printed.
std::vector<std::string> latest_ids(const std::string& explained) {
  std::vector<std::string> ids;
  for (const std::string& line : split_lines(explained)) {
    ids.push_back(nlohmann::json::parse(line)["latest_id"]);
  }
  return ids;
}

class Mirror : public testing_support::SharedSolrTest<Mirror> {
 protected:
  Mirror() : site_(server_->port()) {}

  // The removal requests (deletions by id) the server received since the
  // request log was last cleared.
  static std::vector<std::string> removal_bodies() {
    std::vector<std::string> bodies;
    for (const auto& request : server_->request_log()) {
      if (request.handler == "update" && request.body.find("\"delete\"") != std::string::npos) {
        bodies.push_back(request.body);
      }
    }
    return bodies;
  }

  // An ingest with "-v", which shows the info lines of the removals.
  ProcessResult verbose_ingest(std::vector<std::string> extra = {}) const {
    testing_support::ProcessOptions options;
    options.args = {"-v"};
    return site_.ingest(std::move(extra), options);
  }

  void remove(std::string_view relative) const { std::filesystem::remove_all(site_.data(relative)); }

  // An ingest with "--report-json": its text report, and the JSON report.
  std::pair<std::string, nlohmann::json> reports(std::vector<std::string> extra, int status = 0) const {
    const std::string path = site_.data("../report.json");
    extra.insert(extra.end(), {"--report-json", path});
    const ProcessResult run = site_.ingest(std::move(extra));
    EXPECT_EQ(run.status, status) << run.err << run.out;
    return {report_text(run.out), nlohmann::json::parse(testing_support::read_file(path))};
  }

  Site site_;
};

// The JSON keys of what a dataset's end (or the run) removed and put back.
nlohmann::json mirror_keys(int pruned_files, int pruned_latest, int superseded, int restored) {
  return {{"removed", {{"files", {{"pruned", pruned_files}}},
                       {"latest", {{"pruned", pruned_latest}, {"superseded", superseded}}}}},
          {"restored", {{"latest", restored}}}};
}
nlohmann::json would_keys(int pruned_files, int pruned_latest, int restored) {
  return {{"would_remove", {{"files", {{"pruned", pruned_files}}}, {"latest", {{"pruned", pruned_latest}}}}},
          {"would_restore", {{"latest", restored}}}};
}
// Those keys of a dataset's (or the run's) JSON object.
nlohmann::json mirror_part(const nlohmann::json& object) {
  nlohmann::json part = nlohmann::json::object();
  for (const char* key : {"removed", "restored", "would_remove", "would_restore"}) {
    if (object.contains(key)) part[key] = object[key];
  }
  return part;
}

const std::string kSpan = "ingest_dataset{dataset=\"d\" batch_size=1000}: tesmo::drs::ingest: ";

TEST_F(Mirror, NewVersionReplacesTheOldOneInLatestOnTheNextRun) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::vector<std::string> old_version = {"d/" + esgf("M", "v20110901", "tas", "185001-189912"),
                                                "d/" + esgf("M", "v20110901", "tas", "190001-194912")};
  const std::vector<std::string> new_version = {"d/" + esgf("M", "v20120412", "tas", "185001-189912"),
                                                "d/" + esgf("M", "v20120412", "tas", "190001-194912")};
  for (const auto& f : old_version) site_.file(f);
  const ProcessResult first = verbose_ingest();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(notable(first.out), IsEmpty());
  EXPECT_EQ(server_->files("latest"), site_.under(old_version));

  for (const auto& f : new_version) site_.file(f);
  server_->clear_request_log();
  const ProcessResult second = verbose_ingest();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(notable(second.out),
              ElementsAre(" INFO " + kSpan + "removed 2 superseded documents from collection latest"));
  EXPECT_EQ(server_->files("latest"), site_.under(new_version));
  std::vector<std::string> both = old_version;
  both.insert(both.end(), new_version.begin(), new_version.end());
  EXPECT_EQ(server_->files("files"), site_.under(both));
  // One request removes both; nothing of the files core is removed.
  ASSERT_THAT(removal_bodies(), ElementsAre(HasSubstr("v20110901")));
  EXPECT_EQ(nlohmann::json::parse(removal_bodies()[0])["delete"].size(), 2u);

  // A run over an unchanged tree removes nothing.
  server_->clear_request_log();
  const ProcessResult third = verbose_ingest();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(notable(third.out), IsEmpty());
  EXPECT_THAT(removal_bodies(), IsEmpty());
  // Latest holds the walk's documents alone: one request counts them, and
  // nothing is read page by page.
  int reads = 0;
  for (const auto& request : server_->request_log()) {
    if (request.handler != "select") continue;
    ++reads;
    EXPECT_THAT(request.target, HasSubstr("&rows=0&")) << request.target;
  }
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(server_->files("latest"), site_.under(new_version));

  // --keep-superseded leaves an older version that an earlier run sent
  // (its directory is gone from disk since).
  const std::string old_doc = site_.data("d/" + esgf("M", "v2009", "tas", "185001-189912"));
  server_->clear("latest");
  server_->add_docs("latest", fmt::format(R"({{"file":"{}","dataset":"d","project":"act","product":"prod",
      "institute":"INST","model":"M","experiment":"exp","time_frequency":"mon","realm":"atmos",
      "cmor_table":"Amon","ensemble":"r1i1p1","variable":"tas","version":"v2009"}})",
                                          old_doc));
  const ProcessResult kept = site_.ingest({"--keep-superseded"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(server_->files("latest"), Contains(old_doc));
  const ProcessResult removed = site_.ingest();
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(server_->files("latest"), site_.under(new_version));
}

TEST_F(Mirror, OlderVersionIngestedByDataDirIsRemovedFromLatestAgain) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::string older = "d/" + esgf("M", "v1", "tas", "185001-189912");
  const std::string newer = "d/" + esgf("M", "v2", "tas", "185001-189912");
  site_.file(older);
  site_.file(newer);
  ASSERT_EQ(site_.ingest().status, 0);
  EXPECT_EQ(server_->files("latest"), site_.under({newer}));

  const std::string older_dir = site_.data("d/act/prod/INST/M/exp/mon/atmos/Amon/r1i1p1/v1");
  const ProcessResult run = verbose_ingest({"--data-dir", older_dir});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(notable(run.out),
              ElementsAre(" INFO " + kSpan + "removed 1 superseded documents from collection latest"));
  EXPECT_THAT(run.out, HasSubstr("[d]\nsent    1\n"));
  EXPECT_EQ(server_->files("latest"), site_.under({newer}));
  EXPECT_EQ(server_->files("files"), site_.under({older, newer}));
}

TEST_F(Mirror, WithdrawnNewestVersionStaysInLatestUntilPruned) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::string older = "d/" + esgf("M", "v1", "tas", "185001-189912");
  const std::string newer = "d/" + esgf("M", "v2", "tas", "185001-189912");
  const std::string other = "d/" + esgf("M", "v1", "pr", "185001-189912");
  for (const auto& f : {older, newer, other}) site_.file(f);
  ASSERT_EQ(site_.ingest().status, 0);
  EXPECT_EQ(server_->files("latest"), site_.under({newer, other}));

  // The newest version is withdrawn from disk but still indexed: without
  // --prune no document of its identifier leaves latest.
  remove("d/act/prod/INST/M/exp/mon/atmos/Amon/r1i1p1/v2");
  server_->clear_request_log();
  const ProcessResult kept = verbose_ingest();
  ASSERT_EQ(kept.status, 0) << kept.err;
  EXPECT_THAT(notable(kept.out),
              ElementsAre(" WARN " + kSpan + site_.data(newer) +
                          " is the newest version of its identifier in collection latest but no "
                          "longer exists, keeping the older versions there"));
  EXPECT_THAT(removal_bodies(), IsEmpty());
  EXPECT_EQ(server_->files("latest"), site_.under({older, newer, other}));

  // Pruning comes first: the withdrawn version goes from both cores and the
  // older version, sent to latest by this walk, stays there.
  const ProcessResult pruned = verbose_ingest({"--prune"});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_THAT(notable(pruned.out),
              ElementsAre(" INFO " + kSpan + "pruned 1 documents from collection files",
                          " INFO " + kSpan + "pruned 1 documents from collection latest"));
  EXPECT_EQ(server_->files("latest"), site_.under({older, other}));
  EXPECT_EQ(server_->files("files"), site_.under({older, other}));
}

// A --data-dir run that prunes an identifier's newest version from latest
// without meeting that identifier: the older version, outside the walked
// directory, becomes latest again, as after a walk of the whole tree.
TEST_F(Mirror, PrunedNewestVersionOutsideTheWalkGivesLatestBackToTheOlder) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::string older = "d/" + esgf("M", "v1", "tas", "185001-189912");
  const std::string newer = "d/" + esgf("M", "v2", "tas", "185001-189912");
  const std::string pr_older = "d/" + esgf("M", "v1", "pr", "185001-189912");
  const std::string pr_newer = "d/" + esgf("M", "v2", "pr", "185001-189912");
  for (const auto& f : {older, newer, pr_older, pr_newer}) site_.file(f);
  ASSERT_EQ(site_.ingest().status, 0);
  EXPECT_EQ(server_->files("latest"), site_.under({newer, pr_newer}));

  std::filesystem::remove(site_.data(newer));
  const std::string v2 = site_.data("d/act/prod/INST/M/exp/mon/atmos/Amon/r1i1p1/v2");
  // A dry run counts what would be put back, and changes nothing.
  const auto [dry_text, dry_json] = reports({"--data-dir", v2, "--prune-dry-run"});
  EXPECT_EQ(dry_text,
            "[d]\nsent    1\nskipped 0\n"
            "would prune 1 documents from collection files (dry run)\n"
            "would prune 1 documents from collection latest (dry run)\n"
            "would restore 1 documents of older versions to collection latest (dry run)\n"
            "took    *\n\n"
            "total would prune 1 documents from collection files (dry run)\n"
            "total would prune 1 documents from collection latest (dry run)\n"
            "total would restore 1 documents of older versions to collection latest (dry run)\n"
            "total time took *\n");
  nlohmann::json would = mirror_keys(0, 0, 0, 0);
  would.update(would_keys(1, 1, 1));
  EXPECT_EQ(mirror_part(dry_json["datasets"][0]), would) << dry_json;
  EXPECT_EQ(server_->files("latest"), site_.under({newer, pr_newer}));

  const std::string report = site_.data("../report.json");
  const ProcessResult pruned = verbose_ingest({"--data-dir", v2, "--prune", "--report-json", report});
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_THAT(notable(pruned.out),
              ElementsAre(" INFO " + kSpan + "pruned 1 documents from collection files",
                          " INFO " + kSpan + "pruned 1 documents from collection latest"));
  EXPECT_THAT(pruned.out, HasSubstr("sent 1 documents of older versions to collection latest, "
                                    "whose newest versions were pruned"));
  EXPECT_EQ(server_->files("latest"), site_.under({older, pr_newer}));
  EXPECT_EQ(server_->files("files"), site_.under({older, pr_older, pr_newer}));
  EXPECT_EQ(report_text(pruned.out),
            "[d]\nsent    1\nskipped 0\n"
            "pruned 1 documents from collection files\n"
            "pruned 1 documents from collection latest\n"
            "restored 1 documents of older versions to collection latest\n"
            "took    *\n\n"
            "total pruned 1 documents from collection files\n"
            "total pruned 1 documents from collection latest\n"
            "total restored 1 documents of older versions to collection latest\n"
            "total time took *\n");
  const auto json = nlohmann::json::parse(testing_support::read_file(report));
  EXPECT_EQ(mirror_part(json["datasets"][0]), mirror_keys(1, 1, 0, 1)) << json;
  EXPECT_EQ(mirror_part(json), mirror_keys(1, 1, 0, 1)) << json;
}

// The report of each dataset counts what its end removed from each core,
// and the run's totals add them up: a dry run says what pruning would have
// removed, apart from the superseded versions it did remove, and removes
// nothing; the run with --prune then removes exactly that.
TEST_F(Mirror, ReportCountsWhatEachDatasetRemovedAndTheRunsTotals) {
  site_.datasets({{"d", "d", "cmip5"}, {"d-old", "d-old", "cmip5"}});
  const std::string tas_v1 = site_.file("d/" + esgf("M", "v1", "tas"));
  const std::string tas_v2 = site_.file("d/" + esgf("M", "v2", "tas"));
  const std::string pr_v1 = site_.file("d/" + esgf("M", "v1", "pr"));
  const std::string old_tas_v1 = site_.file("d-old/" + esgf("M", "v1", "tas"));
  const std::string old_pr_v1 = site_.file("d-old/" + esgf("M", "v1", "pr"));
  ASSERT_EQ(site_.ingest().status, 0);
  // d: its newest tas is gone. d-old: its pr is gone, and a new tas
  // version supersedes the one in latest.
  std::filesystem::remove(tas_v2);
  std::filesystem::remove(old_pr_v1);
  const std::string old_tas_v2 = site_.file("d-old/" + esgf("M", "v2", "tas"));

  const auto [dry_text, dry_json] = reports({"--prune-dry-run"});
  EXPECT_EQ(dry_text,
            "[d]\nsent    2\nskipped 0\n"
            "would prune 1 documents from collection files (dry run)\n"
            "would prune 1 documents from collection latest (dry run)\n"
            "took    *\n\n"
            "[d-old]\nsent    2\nskipped 0\n"
            "removed 1 superseded documents from collection latest\n"
            "would prune 1 documents from collection files (dry run)\n"
            "would prune 1 documents from collection latest (dry run)\n"
            "took    *\n\n"
            "total removed 1 superseded documents from collection latest\n"
            "total would prune 2 documents from collection files (dry run)\n"
            "total would prune 2 documents from collection latest (dry run)\n"
            "total time took *\n");
  nlohmann::json d = mirror_keys(0, 0, 0, 0), d_old = mirror_keys(0, 0, 1, 0), run = mirror_keys(0, 0, 1, 0);
  d.update(would_keys(1, 1, 0));
  d_old.update(would_keys(1, 1, 0));
  run.update(would_keys(2, 2, 0));
  EXPECT_EQ(mirror_part(dry_json["datasets"][0]), d) << dry_json;
  EXPECT_EQ(mirror_part(dry_json["datasets"][1]), d_old) << dry_json;
  EXPECT_EQ(mirror_part(dry_json), run) << dry_json;
  EXPECT_EQ(server_->files("files"), sorted({tas_v1, tas_v2, pr_v1, old_tas_v1, old_pr_v1, old_tas_v2}));

  const auto [text, json] = reports({"--prune"});
  EXPECT_EQ(text,
            "[d]\nsent    2\nskipped 0\n"
            "pruned 1 documents from collection files\n"
            "pruned 1 documents from collection latest\n"
            "took    *\n\n"
            "[d-old]\nsent    2\nskipped 0\n"
            "pruned 1 documents from collection files\n"
            "pruned 1 documents from collection latest\n"
            "took    *\n\n"
            "total pruned 2 documents from collection files\n"
            "total pruned 2 documents from collection latest\n"
            "total time took *\n");
  EXPECT_EQ(mirror_part(json["datasets"][0]), mirror_keys(1, 1, 0, 0)) << json;
  EXPECT_EQ(mirror_part(json["datasets"][1]), mirror_keys(1, 1, 0, 0)) << json;
  EXPECT_EQ(mirror_part(json), mirror_keys(2, 2, 0, 0)) << json;
  EXPECT_EQ(server_->files("files"), sorted({tas_v1, pr_v1, old_tas_v1, old_tas_v2}));
  EXPECT_EQ(server_->files("latest"), sorted({tas_v1, pr_v1, old_tas_v2}));

  // Nothing left to remove: no line, and every key with 0.
  const auto [quiet_text, quiet_json] = reports({"--prune"});
  EXPECT_EQ(quiet_text, testing_support::report_block("d", 2, 0) +
                            testing_support::report_block("d-old", 2, 0) + "total time took *\n");
  EXPECT_EQ(mirror_part(quiet_json["datasets"][1]), mirror_keys(0, 0, 0, 0)) << quiet_json;
  EXPECT_EQ(mirror_part(quiet_json), mirror_keys(0, 0, 0, 0)) << quiet_json;
}

// CMIP6 datasets that differ only in their start year or grid are distinct:
// the newest version of each reaches latest and stays there when the tree is
// walked again (the reconciliation of the second run leaves them), while a
// real superseded version still leaves latest. The identifier that explain
// shows tells them apart.
TEST_F(Mirror, EveryDistinctCmip6DatasetKeepsItsNewestVersionInLatest) {
  site_.write_datasets(fmt::format("[c6]\nroot_dir = \"{}\"\ndrs_format = \"cmip6\"\n",
                                   site_.data("c6")));
  std::vector<std::string> all;
  std::vector<std::string> latest;
  for (const auto& c : testing_support::cmip6_identity_cases()) {
    for (const std::string& f : c.files) {
      ASSERT_EQ(site_.netcdf("c6/" + f, testing_support::kAmonCdl).status, 0) << f;
      all.push_back("c6/" + f);
    }
    for (const std::string& f : c.latest) latest.push_back("c6/" + f);
  }
  for (int run = 1; run <= 2; ++run) {
    const ProcessResult ingest = site_.ingest();
    ASSERT_EQ(ingest.status, 0) << ingest.err;
    EXPECT_EQ(server_->files("files"), site_.under(all)) << "run " << run;
    // Case by case, so that a failure names the case.
    const std::vector<std::string> in_latest = server_->files("latest");
    for (const auto& c : testing_support::cmip6_identity_cases()) {
      for (const std::string& f : c.files) {
        const bool expected = std::find(c.latest.begin(), c.latest.end(), f) != c.latest.end();
        const bool found =
            std::find(in_latest.begin(), in_latest.end(), site_.data("c6/" + f)) != in_latest.end();
        EXPECT_EQ(found, expected) << c.name << ", run " << run << ": " << f;
      }
    }
    EXPECT_EQ(in_latest, site_.under(latest)) << "run " << run;
  }

  const auto cases = testing_support::cmip6_identity_cases();
  testing_support::ProcessOptions quiet;
  const ProcessResult explained = site_.run(
      {"explain", site_.data("c6/" + cases[0].files[0]), site_.data("c6/" + cases[0].files[1]),
       site_.data("c6/" + cases[1].files[1])},
      quiet);
  ASSERT_EQ(explained.status, 0) << explained.err;
  EXPECT_THAT(
      latest_ids(explained.out),
      ElementsAre("CMIP6.DCPP.INST.EC-Earth3.dcppA-hindcast.mon.atmos.Amon.s1960-r1i1p1f1.tas.gn",
                  "CMIP6.DCPP.INST.EC-Earth3.dcppA-hindcast.mon.atmos.Amon.s1961-r1i1p1f1.tas.gn",
                  "CMIP6.DCPP.INST.EC-Earth3-Veg.dcppA-hindcast.mon.atmos.Amon.r1i1p1f1.tas.gr"));
}

// The same for the CMIP7, CORDEX-CMIP6 and CMIP6Plus layouts: neighbours
// that differ in a region, a grid label, a branding suffix, a version
// realization, an activity or an experiment keep their newest versions in
// latest over two walks, real superseded versions leave it, and a new
// version that turns up later takes over from its predecessor alone, also
// under a CMIP7 root at MIP-DRS7/CMIP7, whose stored paths the
// reconciliation reads from the activity on.
TEST_F(Mirror, EveryDistinctDatasetOfCmip7CordexCmip6AndCmip6PlusKeepsItsNewestVersion) {
  site_.write_datasets(testing_support::layout_datasets_toml(site_.data()));
  const auto cases = testing_support::layout_identity_cases();
  std::vector<std::string> all;
  std::vector<std::string> latest;
  for (const auto& c : cases) {
    for (const std::string& f : c.files) {
      if (c.netcdf) {
        ASSERT_EQ(site_.netcdf(f, testing_support::kAmonCdl).status, 0) << f;
      } else {
        site_.file(f);
      }
      all.push_back(f);
    }
    latest.insert(latest.end(), c.latest.begin(), c.latest.end());
  }
  const auto check_latest = [&](const std::vector<std::string>& in_latest, int run) {
    for (const auto& c : cases) {
      for (const std::string& f : c.files) {
        const bool expected = std::find(c.latest.begin(), c.latest.end(), f) != c.latest.end();
        const bool found =
            std::find(in_latest.begin(), in_latest.end(), site_.data(f)) != in_latest.end();
        EXPECT_EQ(found, expected) << c.name << ", run " << run << ": " << f;
      }
    }
  };
  for (int run = 1; run <= 2; ++run) {
    const ProcessResult ingest = site_.ingest();
    ASSERT_EQ(ingest.status, 0) << ingest.err;
    EXPECT_THAT(notable(ingest.out), IsEmpty()) << "run " << run;
    EXPECT_EQ(server_->files("files"), site_.under(all)) << "run " << run;
    check_latest(server_->files("latest"), run);
    EXPECT_EQ(server_->files("latest"), site_.under(latest)) << "run " << run;
  }

  // A newer version below the root at MIP-DRS7/CMIP7 supersedes its
  // predecessor on the next run; the other region stays.
  const std::string newest = testing_support::cmip7_file(
      {.dir = "c7era", .region = "glb", .version = "v20260101"});
  ASSERT_EQ(site_.netcdf(newest, testing_support::kAmonCdl).status, 0);
  const ProcessResult third = verbose_ingest();
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(notable(third.out),
              Contains(HasSubstr("removed 1 superseded documents from collection latest")));
  const std::vector<std::string> in_latest = server_->files("latest");
  const std::string& era_new = cases[5].latest[0];
  EXPECT_THAT(in_latest, Contains(site_.data(newest)));
  EXPECT_THAT(in_latest, Not(Contains(site_.data(era_new))));
  EXPECT_THAT(in_latest, Contains(site_.data(cases[5].latest[1])));
  EXPECT_EQ(in_latest.size(), latest.size());

  // The identifiers that explain shows tell the neighbours apart; one
  // dataset under either CMIP7 root has one identifier.
  testing_support::ProcessOptions quiet;
  const ProcessResult explained =
      site_.run({"explain", site_.data(cases[0].files[1]), site_.data(cases[5].files[2]),
                 site_.data(cases[7].files[1]), site_.data(cases[10].files[1])},
                quiet);
  ASSERT_EQ(explained.status, 0) << explained.err;
  EXPECT_THAT(latest_ids(explained.out),
              ElementsAre("CMIP7.CMIP.CCCma.CanESM6.historical.mon.atmos.tavg-h2m-hxy-u.r1i1p1f1."
                          "tas.ata.g121",
                          "CMIP7.CMIP.CCCma.CanESM6.historical.mon.atmos.tavg-h2m-hxy-u.r1i1p1f1."
                          "tas.ata.g121",
                          "CORDEX-CMIP6.AFR-25.CLMcom-KIT.GCM-RCM-1-v1-r1.historical.mon.atmos."
                          "atmos.r1i1p1f1.tas.ESD",
                          "CMIP6Plus.CMIP.INST.MODEL.historical.mon.atmos.Amon.r1i1p1f1.tas.gr"));
}

// Datasets whose identifiers read alike once their values are joined with
// "." (model "ERA5.1" with experiment "hist", model "ERA5" with experiment
// "1.hist") each keep their newest version in latest, beside their
// neighbour "ERA5" with "hist", also when the next run reads latest back to
// remove that neighbour's superseded version. explain shows the identifier
// as the values joined.
TEST_F(Mirror, DatasetsWhoseIdentifiersReadAlikeEachKeepTheirNewestVersion) {
  site_.write_datasets(fmt::format(R"(
[obs]
root_dir = "{}"
drs_format = "custom"
parts_dir = ["model", "experiment", "version"]
parts_file_name = ["variable", "time"]
defaults = {{ project = "obs", product = "p", institute = "i", time_frequency = "mon", realm = "atmos", cmor_table = "Amon", ensemble = "e1" }}
)",
                                   site_.data("obs")));
  const std::string dotted_model = "obs/ERA5.1/hist/v2/tas_2000-2009.nc";
  const std::string dotted_experiment = "obs/ERA5/1.hist/v1/tas_2000-2009.nc";
  const std::string neighbour = "obs/ERA5/hist/v1/tas_2000-2009.nc";
  const std::string superseded = "obs/ERA5.1/hist/v1/tas_2000-2009.nc";
  for (const auto& f : {dotted_model, superseded, dotted_experiment, neighbour}) site_.file(f);
  const ProcessResult first = verbose_ingest();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(notable(first.out), IsEmpty());
  EXPECT_EQ(server_->files("latest"), site_.under({dotted_model, dotted_experiment, neighbour}));

  const std::string newer = "obs/ERA5/hist/v2/tas_2000-2009.nc";
  site_.file(newer);
  const ProcessResult second = verbose_ingest();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(notable(second.out),
              ElementsAre(HasSubstr("removed 1 superseded documents from collection latest")));
  EXPECT_EQ(server_->files("latest"), site_.under({dotted_model, dotted_experiment, newer}));

  const ProcessResult explained =
      site_.run({"explain", site_.data(dotted_model), site_.data(dotted_experiment)});
  ASSERT_EQ(explained.status, 0) << explained.err;
  std::vector<std::string> ids;
  for (const std::string& line : split_lines(explained.out)) {
    ids.push_back(nlohmann::json::parse(line)["latest_id"]);
  }
  EXPECT_THAT(ids, ElementsAre("obs.p.i.ERA5.1.hist.mon.atmos.Amon.e1.tas",
                               "obs.p.i.ERA5.1.hist.mon.atmos.Amon.e1.tas"));
}

// An index that an older identity left behind heals on the next run: the
// newest version of a start year that an earlier run removed from latest is
// sent again, and the reconciliation keeps both.
TEST_F(Mirror, LatestHealsWhereAnEarlierIdentityMergedDatasets) {
  site_.write_datasets(fmt::format("[c6]\nroot_dir = \"{}\"\ndrs_format = \"cmip6\"\n",
                                   site_.data("c6")));
  const auto c = testing_support::cmip6_identity_cases()[0];
  for (const std::string& f : c.files) {
    ASSERT_EQ(site_.netcdf("c6/" + f, testing_support::kAmonCdl).status, 0) << f;
  }
  ASSERT_EQ(site_.ingest().status, 0);
  // What the merged identity left: one start year alone in latest.
  server_->clear("latest");
  server_->add_docs("latest", fmt::format(R"({{"file":"{}","dataset":"c6","project":"CMIP6",
      "product":"DCPP","institute":"INST","model":"EC-Earth3","experiment":"dcppA-hindcast",
      "time_frequency":"mon","realm":"atmos","cmor_table":"Amon","ensemble":"r1i1p1f1",
      "variable":"tas","version":"v20200101"}})",
                                          site_.data("c6/" + c.files[0])));
  const ProcessResult healed = site_.ingest();
  ASSERT_EQ(healed.status, 0) << healed.err;
  std::vector<std::string> expected;
  for (const std::string& f : c.latest) expected.push_back("c6/" + f);
  EXPECT_EQ(server_->files("latest"), site_.under(expected));
}

// A newest version that exists but cannot be read is not a version that is
// gone: the walk skips it and sends the older version to latest again, and
// the removal of superseded versions counts the newest as present, takes the
// older one out again and says why it could not check the file.
TEST_F(Mirror, UnreadableNewestVersionStillSupersedesTheOlder) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::string older = "d/" + esgf("M", "v1", "tas", "185001-189912");
  const std::string newer = "d/" + esgf("M", "v2", "tas", "185001-189912");
  const std::string neighbour = "d/" + esgf("M-LR", "v1", "tas", "185001-189912");
  for (const auto& f : {older, newer, neighbour}) site_.file(f);
  ASSERT_EQ(site_.ingest().status, 0);
  EXPECT_EQ(server_->files("latest"), site_.under({newer, neighbour}));

  const std::string locked = site_.data("d/act/prod/INST/M/exp/mon/atmos/Amon/r1i1p1/v2");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // Permissions do not hold for root: the run is unprivileged then.
  const ProcessResult run = site_.ingest({}, {}, true);
  ::chmod(locked.c_str(), 0755);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(notable(run.out),
              ElementsAre(" WARN tesmo::drs::ingest: cannot read directory, skipping: " + locked +
                              " cause=\"Permission denied (os error 13)\"",
                          " WARN tesmo::drs::ingest: cannot check " + site_.data(newer) +
                              ", the newest version of its identifier in collection latest: "
                              "Permission denied (os error 13); counting it as present"));
  EXPECT_EQ(server_->files("latest"), site_.under({newer, neighbour}));
  EXPECT_EQ(server_->files("files"), site_.under({older, newer, neighbour}));
}

TEST_F(Mirror, OtherDatasetsAndDocumentsOutsideTheRootAreLeftAlone) {
  // "ab" shares the text of its root's name with "a", and the identifiers.
  site_.datasets({{"a", "a", "cmip5"}, {"ab", "ab", "cmip5"}});
  const std::string a_new = "a/" + esgf("M", "v2", "tas", "185001-189912");
  const std::string ab_old = "ab/" + esgf("M", "v1", "tas", "185001-189912");
  site_.file(a_new);
  site_.file(ab_old);
  // Documents of dataset "a" with the same identifier and an older version:
  // one outside its root (left from an earlier configuration), one inside
  // whose file is gone.
  const std::string fields = R"("project":"act","product":"prod","institute":"INST","model":"M",
      "experiment":"exp","time_frequency":"mon","realm":"atmos","cmor_table":"Amon",
      "ensemble":"r1i1p1","variable":"tas","version":"v0","dataset":"a")";
  server_->add_docs("latest", fmt::format(R"([{{"file":"{}",{}}},{{"file":"{}",{}}}])",
                                          site_.data("ab/stray.nc"), fields,
                                          site_.data("a/" + esgf("M", "v0", "tas", "185001-189912")),
                                          fields));

  const ProcessResult run = site_.ingest();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server_->files("latest"), site_.under({a_new, ab_old, "ab/stray.nc"}));
}

TEST_F(Mirror, PruneRemovesExactlyTheVanishedFilesBelowTheWalkedDirectory) {
  site_.datasets({{"d", "d", "cmip5"}});
  std::vector<std::string> tas;
  for (int year = 1850; year < 1855; ++year) {
    tas.push_back(site_.file("d/" + esgf("M", "v1", "tas", fmt::format("{0}01-{0}12", year))));
  }
  const std::string pr1 = site_.file("d/" + esgf("M", "v1", "pr", "185001-185012"));
  const std::string pr2 = site_.file("d/" + esgf("M", "v1", "pr", "185101-185112"));
  // A sibling of the walked directory whose name begins with its name.
  const std::string sibling = site_.file("d/" + esgf("M2", "v1", "tas", "185001-185012"));
  ASSERT_EQ(site_.ingest().status, 0);
  ASSERT_EQ(server_->files("files").size(), 8u);

  std::filesystem::remove(tas[2]);
  remove("d/act/prod/INST/M/exp/mon/atmos/Amon/r1i1p1/v1/pr");
  std::filesystem::remove(sibling);
  server_->clear_request_log();
  const ProcessResult run = verbose_ingest({"--prune", "--data-dir", site_.data("d/act/prod/INST/M")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(notable(run.out),
              ElementsAre(" INFO " + kSpan + "pruned 3 documents from collection files",
                          " INFO " + kSpan + "pruned 3 documents from collection latest"));
  const std::vector<std::string> left = sorted({tas[0], tas[1], tas[3], tas[4], sibling});
  EXPECT_EQ(server_->files("files"), left);
  EXPECT_EQ(server_->files("latest"), left);
  EXPECT_EQ(removal_bodies().size(), 2u);  // one per core
}


TEST_F(Mirror, PruneRemovesRefusedPathsButNeverForUnreadableAttributes) {
  site_.write_datasets(fmt::format("[c6]\nroot_dir = \"{}\"\ndrs_format = \"cmip6\"\n", site_.data("c6")));
  const std::string good_relative =
      "c6/CMIP6/CMIP/INST/M/historical/r1i1p1f1/Omon/tos/gn/v20190101/"
      "tos_Omon_M_historical_r1i1p1f1_gn_185001-201412.nc";
  ASSERT_EQ(site_.netcdf(good_relative).status, 0);
  const std::string good = site_.data(good_relative);
  // An empty file at a valid path: its attributes cannot be read.
  const std::string unreadable = site_.file(
      "c6/CMIP6/CMIP/INST/M/historical/r1i1p1f1/Amon/tas/gn/v20190101/"
      "tas_Amon_M_historical_r1i1p1f1_gn_185001-201412.nc");
  // A file the layout refuses, and another one still.
  const std::string refused = site_.file("c6/CMIP6/README");
  const std::string kept = site_.file("c6/CMIP6/CMIP/INST/M/historical/r1i1p1f1/Omon/tos/gn/notes.txt");
  server_->add_docs("files", fmt::format(R"([{{"file":"{}","dataset":"c6"}},{{"file":"{}","dataset":"c6"}},
      {{"file":"{}","dataset":"other"}}])",
                                         unreadable, refused, kept));

  const ProcessResult run = site_.ingest({"--prune"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server_->files("files"), sorted({good, unreadable, kept}));
}

TEST_F(Mirror, PruneRefusesToRemoveMoreThanHalfUnlessForced) {
  site_.datasets({{"d", "d", "cmip5"}});
  std::vector<std::string> files;
  for (int year = 1850; year < 1853; ++year) {
    files.push_back(site_.file("d/" + esgf("M", "v1", "tas", fmt::format("{0}01-{0}12", year))));
  }
  ASSERT_EQ(site_.ingest().status, 0);
  std::filesystem::remove(files[0]);
  std::filesystem::remove(files[1]);

  server_->clear_request_log();
  const ProcessResult capped = site_.ingest({"--prune"});
  EXPECT_EQ(capped.status, 1);
  EXPECT_THAT(log_lines(capped.out),
              Contains("ERROR tesmo::drs::ingest: error while processing a DRS dataset: error pruning "
                       "documents cause=\"pruning would remove 2 of the 3 documents of collection "
                       "files under " + site_.data("d") + ", more than half (refused by the cap; "
                       "--prune-force prunes anyway)\" dataset=\"d\""));
  // The report says how much of the dataset Solr took before it failed.
  EXPECT_THAT(capped.out, Not(HasSubstr("[d]\nsent")));
  EXPECT_THAT(capped.out, HasSubstr("[d]\nfailed, 1 documents accepted before the failure\n"));
  EXPECT_THAT(removal_bodies(), IsEmpty());
  EXPECT_EQ(server_->files("files"), sorted(files));

  const ProcessResult forced = site_.ingest({"--prune-force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_THAT(forced.out, HasSubstr("[d]\nsent    1\n"));
  EXPECT_EQ(server_->files("files"), sorted({files[2]}));
  EXPECT_EQ(server_->files("latest"), sorted({files[2]}));
}

// An unmounted file system leaves its mount point: a readable, empty
// directory below which a large part of the dataset's documents lay. That
// cannot be told from a subtree removed on purpose, so pruning refuses it
// (unless forced); a small vanished subtree, and a leaf directory whose own
// files were deleted, are withdrawals and are pruned. --prune-dry-run decides
// the same and removes nothing.
TEST_F(Mirror, PruneRefusesWhatLooksLikeAnUnmountedFileSystem) {
  site_.datasets({{"d", "d", "cmip5"}});
  const auto tas = [](std::string_view model, int year) {
    return "d/" + esgf(model, "v1", "tas", fmt::format("{0}01-{0}12", year));
  };
  // 20 files: 10 on the "mounted" model, 1 on a small one, 3 in one leaf
  // directory of a third, and 6 that stay.
  std::vector<std::string> big, small, leaf, rest;
  for (int y = 0; y < 10; ++y) big.push_back(tas("BIG", 1850 + y));
  small.push_back(tas("SMALL", 1850));
  for (int y = 0; y < 3; ++y) leaf.push_back(tas("LEAF", 1850 + y));
  for (int y = 0; y < 6; ++y) rest.push_back(tas("BIG-2", 1850 + y));
  const std::string inst = "d/act/prod/INST/";
  const std::string leaf_dir = inst + "LEAF/exp/mon/atmos/Amon/r1i1p1/v1/tas";

  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string emptied;  // the directory whose contents go, the directory itself staying
    std::vector<std::string> gone;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"unmounted", {"--prune"}, inst + "BIG", big, true},
      {"unmounted, forced", {"--prune-force"}, inst + "BIG", big, false},
      {"small subtree", {"--prune"}, inst + "SMALL", small, false},
      {"leaf files deleted", {"--prune"}, leaf_dir, leaf, false},
      {"dry run, unmounted", {"--prune-dry-run"}, inst + "BIG", big, true},
      {"dry run, small subtree", {"--prune-dry-run"}, inst + "SMALL", small, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove("d");
    server_->clear("files");
    server_->clear("latest");
    std::vector<std::string> all;
    for (const auto* group : {&big, &small, &leaf, &rest}) {
      for (const std::string& f : *group) all.push_back(site_.file(f));
    }
    ASSERT_EQ(site_.ingest().status, 0);
    for (const auto& entry : std::filesystem::directory_iterator(site_.data(c.emptied))) {
      std::filesystem::remove_all(entry.path());
    }
    server_->clear_request_log();
    const ProcessResult run = site_.ingest(c.options);
    const bool dry = c.options[0] == "--prune-dry-run";
    std::vector<std::string> expected = all;
    if (!c.refused && !dry) {
      std::vector<std::string> left;
      for (const std::string& f : all) {
        bool went = false;
        for (const std::string& g : c.gone) went = went || f == site_.data(g);
        if (!went) left.push_back(f);
      }
      expected = left;
    }
    if (c.refused) {
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(log_lines(run.out),
                  Contains(HasSubstr(fmt::format(
                      "cannot tell whether 10 documents of collection files are gone: {} exists "
                      "and is empty, while they lay in subdirectories below it (10 of the 20 "
                      "documents under {}); it may be an unmounted file system (refused by the "
                      "empty-directory guard; --prune-force prunes anyway)",
                      site_.data(inst + "BIG"), site_.data("d")))))
          << run.out;
    } else {
      EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
    if (dry && !c.refused) {
      EXPECT_THAT(log_lines(run.out),
                  Contains(" WARN tesmo::drs::ingest: prune dry run: 1 of the 20 documents of "
                           "collection files under " + site_.data("d") + " would be pruned"));
      EXPECT_THAT(run.out, HasSubstr("would be pruned\n  " + site_.data(small[0]) + "\n"));
    }
    if (c.refused || dry) {
      EXPECT_THAT(removal_bodies(), IsEmpty());
    }
    EXPECT_EQ(server_->files("files"), sorted(expected));
    EXPECT_EQ(server_->files("latest"), sorted(expected));
  }
}

// The same with a real file system, where the test may mount one: half of
// the dataset lay on a tmpfs mounted inside it, which is then unmounted.
TEST_F(Mirror, PruneRefusesAReallyUnmountedFileSystem) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::string mount_point = site_.dir("d/act/prod/INST/MOUNTED");
  testing_support::ProcessOptions mount;
  mount.args = {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mount_point};
  if (testing_support::run_process("/bin/mount", mount).status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string dir;
    bool done = false;
    void now() {
      if (done) return;
      testing_support::ProcessOptions umount;
      umount.args = {dir};
      done = testing_support::run_process("/bin/umount", umount).status == 0;
    }
    ~Unmount() { now(); }
  } unmount{mount_point};
  std::vector<std::string> all;
  for (int y = 0; y < 4; ++y) {
    all.push_back(site_.file("d/" + esgf("MOUNTED", "v1", "tas", fmt::format("{0}01-{0}12", 1850 + y))));
    all.push_back(site_.file("d/" + esgf("LOCAL", "v1", "tas", fmt::format("{0}01-{0}12", 1850 + y))));
  }
  ASSERT_EQ(site_.ingest().status, 0);
  unmount.now();
  ASSERT_TRUE(unmount.done);

  const ProcessResult run = site_.ingest({"--prune"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(log_lines(run.out),
              Contains(HasSubstr(mount_point + " exists and is empty, while they lay in "
                                 "subdirectories below it (4 of the 8 documents under " +
                                 site_.data("d") + "); it may be an unmounted file system")));
  EXPECT_EQ(server_->files("files"), sorted(all));
  EXPECT_EQ(server_->files("latest"), sorted(all));
}

TEST_F(Mirror, FailedDatasetRemovesAndPrunesNothing) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::string v1a = site_.file("d/" + esgf("M", "v1", "tas", "185001-189912"));
  const std::string v1b = site_.file("d/" + esgf("M", "v1", "tas", "190001-194912"));
  ASSERT_EQ(site_.ingest().status, 0);
  const std::string v2 = site_.file("d/" + esgf("M", "v2", "tas", "185001-189912"));
  std::filesystem::remove(v1b);

  // A refused batch fails the dataset before anything is removed.
  server_->set_fault(testing_support::answering("latest", "update/json/docs", 500, "disk full"));
  server_->clear_request_log();
  const ProcessResult refused = site_.ingest({"--prune"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(log_lines(refused.out),
              Contains(HasSubstr("error while processing a DRS dataset: error inserting into store")));
  EXPECT_THAT(removal_bodies(), IsEmpty());
  EXPECT_EQ(server_->files("latest"), sorted({v1a, v1b}));
  EXPECT_EQ(server_->files("files"), sorted({v1a, v1b, v2}));

  // A failing read of the latest core fails the dataset with its own error.
  server_->set_fault(testing_support::answering("latest", "select", 500, "\"index unavailable\""));
  const ProcessResult unread = site_.ingest();
  EXPECT_EQ(unread.status, 1);
  EXPECT_THAT(log_lines(unread.out),
              Contains("ERROR tesmo::drs::ingest: error while processing a DRS dataset: error removing "
                       "superseded documents cause=\"Solr returned non-ok status: 500 Internal Server "
                       "Error\\nindex unavailable\" dataset=\"d\""));
  EXPECT_THAT(removal_bodies(), IsEmpty());
  EXPECT_EQ(server_->files("latest"), sorted({v1a, v1b, v2}));
}

// A dataset that fails at its end after Solr took some of its removals
// reports them: they stay done.
TEST_F(Mirror, DatasetThatFailsWhilePruningReportsWhatWentBefore) {
  site_.datasets({{"d", "d", "cmip5"}});
  const std::string kept = site_.file("d/" + esgf("M", "v1", "tas", "185001-189912"));
  const std::string gone = site_.file("d/" + esgf("M", "v1", "tas", "190001-194912"));
  const std::string neighbour = site_.file("d/" + esgf("M", "v1", "tas", "195001-199912"));
  ASSERT_EQ(site_.ingest().status, 0);
  std::filesystem::remove(gone);

  // Pruning removes from the files core first; latest refuses its removal.
  server_->set_fault(testing_support::answering("latest", "update", 500, "disk full"));
  const auto [text, json] = reports({"--prune"}, 1);
  EXPECT_EQ(text,
            "[d]\nfailed, 2 documents accepted before the failure\n"
            "pruned 1 documents from collection files\n\n"
            "total pruned 1 documents from collection files\n"
            "total time took *\n");
  EXPECT_EQ(json["datasets"][0]["status"], "failed") << json;
  EXPECT_EQ(mirror_part(json["datasets"][0]), mirror_keys(1, 0, 0, 0)) << json;
  EXPECT_EQ(mirror_part(json), mirror_keys(1, 0, 0, 0)) << json;
  EXPECT_EQ(server_->files("files"), sorted({kept, neighbour}));
  EXPECT_EQ(server_->files("latest"), sorted({kept, gone, neighbour}));
}

TEST_F(Mirror, NothingIsPrunedBelowADirectoryTheWalkSkipped) {
  site_.datasets({{"d", "d", "cmip5"}});
  std::vector<std::string> a, b;
  for (int year = 1850; year < 1853; ++year) {
    a.push_back(site_.file("d/" + esgf("A", "v1", "tas", fmt::format("{0}01-{0}12", year))));
    b.push_back(site_.file("d/" + esgf("B", "v1", "tas", fmt::format("{0}01-{0}12", year))));
  }
  ASSERT_EQ(site_.ingest().status, 0);
  std::filesystem::remove(a[0]);
  std::filesystem::remove(b[0]);
  const std::string locked = site_.data("d/act/prod/INST/B");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

  // Permissions do not hold for root: the run is unprivileged then.
  const ProcessResult run = site_.ingest({"--prune"}, {}, true);
  ::chmod(locked.c_str(), 0755);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(notable(run.out), ElementsAre(" WARN tesmo::drs::ingest: cannot read directory, skipping: " +
                                            locked + " cause=\"Permission denied (os error 13)\""));
  EXPECT_EQ(server_->files("files"), sorted({a[1], a[2], b[0], b[1], b[2]}));
  EXPECT_EQ(server_->files("latest"), sorted({a[1], a[2], b[0], b[1], b[2]}));
}

}  // namespace
