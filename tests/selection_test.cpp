// End-to-end tests of the choice of datasets (`ingest --dataset`) and of the
// warnings about datasets that share files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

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
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::ProcessResult;
using testing_support::Site;
using testing_support::SolrServer;
using testing_support::cmor;
using testing_support::split_lines;

TEST(DatasetSelection, NamedDatasetsInConfigurationOrder) {
  SolrServer solr;
  Site site(solr.port());
  for (const char* name : {"c", "a", "b"}) site.file(std::string(name) + "/" + cmor(name));
  site.datasets({{"c", "c"}, {"a", "a"}, {"b", "b"}});

  const ProcessResult run = site.ingest({"--dataset", "b", "--dataset", "c", "--dataset", "b"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing_support::reported_datasets(run.out), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(solr.files("files"),
            (std::vector<std::string>{site.data("b/" + cmor("b")), site.data("c/" + cmor("c"))}));
}

TEST(DatasetSelection, UnknownNameSendsNothing) {
  SolrServer solr;
  Site site(solr.port());
  site.file("a/" + cmor("a"));
  site.datasets({{"c", "c"}, {"a", "a"}, {"b", "b"}});

  const ProcessResult run = site.ingest({"--dataset", "a", "--dataset", "nope", "--dataset", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: unknown dataset nope; configured datasets: c, a, b\n");
  EXPECT_EQ(solr.requests("files") + solr.requests("latest"), 0u);

  const ProcessResult both = site.ingest({"--dataset", "a", "--data-dir", site.data("a")});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.err, StartsWith("error: "));
  EXPECT_EQ(solr.requests("files") + solr.requests("latest"), 0u);
}

TEST(DatasetSelection, OverlappingRootsAreWarnedAboutByIngestOnly) {
  Site site(9);
  site.dir("x/y");
  site.dir("xy");
  site.datasets({{"inner", "x/y"}, {"outer", "x"}, {"twin", "x"}, {"sibling", "xy"}});
  // One warning for the root that the others share or lie inside.
  const std::vector<std::string> expected = {
      fmt::format("2 datasets share the root {} of outer or lie inside it: inner, twin",
                  site.data("x")),
  };

  // Nothing to send (the trees are empty), so the unreachable server is
  // never asked.
  const ProcessResult ingest = site.ingest();
  EXPECT_EQ(ingest.status, 0) << ingest.err;
  std::vector<std::string> warned;
  for (const std::string& line : split_lines(ingest.out)) {
    const std::string prefix = " WARN tesmo_ingest::config: ";
    const std::size_t at = line.find(prefix);
    if (at != std::string::npos) warned.push_back(line.substr(at + prefix.size()));
  }
  EXPECT_EQ(warned, expected);
  // Also when only one of a pair runs: the configuration is the same.
  const ProcessResult one = site.ingest({"--dataset", "sibling"});
  EXPECT_THAT(one.out, HasSubstr(expected[0]));

  // Output that shells source or scripts read holds no warning.
  const ProcessResult completion = site.run({"completion", "bash"});
  EXPECT_EQ(completion.status, 0);
  EXPECT_THAT(completion.out, Not(HasSubstr("share the root")));
  const ProcessResult explain = site.run({"explain", site.data("x/y/f.nc")});
  EXPECT_THAT(explain.out, StartsWith("{\"path\":"));
  EXPECT_EQ(split_lines(explain.out).size(), 1u);
  EXPECT_THAT(explain.out + explain.err, Not(HasSubstr("share the root")));
}

}  // namespace
