// The delete command of the built binary against the bundled Solr-compatible
// server: what a path selects (whole components, or raw text with --prefix),
// the count, what the confirmation shows, and the two deletions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"
#include "shared_solr.h"
#include "site.h"
#include "solr_server.h"
#include "temp_dir.h"

namespace {

using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::SolrServer;
using testing_support::TempDir;
using Files = std::vector<std::string>;

constexpr const char* kQuestion = "Are you sure you want to continue? This is not reversible. [y/N] ";
// What a declined question adds when standard input is no terminal.
constexpr const char* kNoTerminal =
    "  standard input is not a terminal, so the question could not be asked; -y deletes without "
    "asking\n";

class Delete : public testing_support::SharedSolrTest<Delete> {
 protected:
  void SetUp() override {
    SharedSolrTest::SetUp();
    config_.write("orbalis.conf", testing_support::site_config(server_->port()));
    config_.write("drs_config.toml", "");
  }

  // Documents of `files`; each names as its dataset the component after
  // "/data/" ("cmip6" for "/data/cmip6/...").
  static void add(const std::string& core, const Files& files) {
    const auto quoted = [](std::string_view text) {
      std::string out = "\"";
      for (const char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
      }
      return out + "\"";
    };
    std::string json = "[";
    for (const std::string& f : files) {
      if (json.size() > 1) json += ",";
      const std::string rest = f.rfind("/data/", 0) == 0 ? f.substr(6) : "other";
      json += "{\"file\":" + quoted(f) + ",\"project\":\"cmip6\",\"dataset\":" +
              quoted(rest.substr(0, rest.find('/'))) + "}";
    }
    server_->add_docs(core, json + "]");
  }

  static void add_both(const Files& files) {
    add("files", files);
    add("latest", files);
  }

  ProcessResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                    std::optional<std::string> cwd = std::nullopt) const {
    ProcessOptions options;
    options.stdin_text = std::move(input);
    options.cwd = std::move(cwd);
    args.insert(args.begin(), "delete");
    return testing_support::run_with_config(config_.path(), args, std::move(options));
  }

  TempDir config_;
};

TEST_F(Delete, YesSkipsTheQuestion) {
  add_both({"/data/a/1.nc", "/data/a/2.nc", "/data/b/3.nc"});
  // Standard input says no; with -y it is not consulted.
  const ProcessResult r = run({"-y", "/data/a/"}, "n\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Found 2 documents to delete\n", 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nSkipping confirmation and deleting\n")) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server_->files("files"), Files{"/data/b/3.nc"});
  EXPECT_EQ(server_->files("latest"), Files{"/data/b/3.nc"});
}

TEST_F(Delete, Answers) {
  struct Case {
    std::string input;
    bool deletes;
  };
  const std::vector<Case> cases = {
      {"Y\n", true}, {" y \n", true}, {"\ty\r\n", true}, {"y", true},
      // Unicode white space (IDEOGRAPHIC SPACE, NO-BREAK SPACE) is trimmed too.
      {"\xE3\x80\x80y\xC2\xA0\n", true},
      {"yes\n", false}, {"n\n", false}, {"\n", false}, {"", false}, {"y y\n", false},
  };
  for (const Case& c : cases) {
    server_->clear("files");
    server_->clear("latest");
    add_both({"/data/x/1.nc"});
    const ProcessResult r = run({"/data/x"}, c.input);
    EXPECT_EQ(r.out.rfind("Found 1 documents to delete\n", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with(std::string("\n") + kQuestion)) << r.out;
    if (c.deletes) {
      EXPECT_EQ(r.status, 0) << c.input << r.err;
      EXPECT_EQ(r.err, "") << c.input;
      EXPECT_EQ(server_->files("files"), Files{}) << c.input;
      EXPECT_EQ(server_->files("latest"), Files{}) << c.input;
    } else {
      EXPECT_EQ(r.status, 1) << c.input;
      EXPECT_EQ(r.err, std::string("Error: Stopping.\n") + kNoTerminal) << c.input;
      EXPECT_EQ(server_->files("files"), Files{"/data/x/1.nc"}) << c.input;
      EXPECT_EQ(server_->files("latest"), Files{"/data/x/1.nc"}) << c.input;
    }
  }
}

// An archive whose names are prefixes of one another: model, experiment,
// member and dataset-root siblings, and a file beside a longer name.
const Files kNeighbours = {
    "/data/cmip6/CMIP6/EC-Earth3/historical/r1i1p1f1/tas.nc",
    "/data/cmip6/CMIP6/EC-Earth3/historical/r1i1p1f11/tas.nc",
    "/data/cmip6/CMIP6/EC-Earth3/historical-ext/r1i1p1f1/tas.nc",
    "/data/cmip6/CMIP6/EC-Earth3-Veg/historical/r1i1p1f1/tas.nc",
    "/data/cmip6/CMIP6/EC-Earth3-Veg-LR/historical/r1i1p1f1/tas.nc",
    "/data/cmip6-old/CMIP6/EC-Earth3/historical/r1i1p1f1/tas.nc",
    "/data/cmip6/CMIP6/MPI-ESM/tas_day.nc",
    "/data/cmip6/CMIP6/MPI-ESM/tas_day.nc.1",
    "/data/cmip6/CMIP6/MPI-ESM/tas_mon.nc",
};

// The documents of kNeighbours that `gone` do not name: by whole components
// (the path itself or below it), or with `by_text` by their beginning.
Files without(const std::vector<std::string>& gone, bool by_text = false) {
  Files rest;
  for (const std::string& f : kNeighbours) {
    bool kept = true;
    for (const std::string& g : gone) {
      kept = kept && (by_text ? !f.starts_with(g) : f != g && !f.starts_with(g + "/"));
    }
    if (kept) rest.push_back(f);
  }
  std::sort(rest.begin(), rest.end());
  return rest;
}

TEST_F(Delete, WholeComponentsLeaveNeighboursAlone) {
  struct Case {
    std::vector<std::string> args;  // spellings of one path, each run alone
    Files rest;
  };
  const std::string model = "/data/cmip6/CMIP6/EC-Earth3";
  const std::vector<Case> cases = {
      {{model, model + "/", model + "//", "/data/cmip6/./CMIP6//EC-Earth3",
        "/data/cmip6/CMIP6/x/../EC-Earth3", "/data/cmip6/CMIP6/EC-Earth3/."},
       without({model})},
      {{model + "/historical"}, without({model + "/historical"})},
      {{model + "/historical/r1i1p1f1"}, without({model + "/historical/r1i1p1f1"})},
      {{"/data/cmip6", "/data/cmip6/", "/../data/cmip6"}, without({"/data/cmip6"})},
      {{"/data/cmip6-old"}, without({"/data/cmip6-old"})},
      // A file path selects that file alone, not the longer name beside it.
      {{"/data/cmip6/CMIP6/MPI-ESM/tas_day.nc"}, without({"/data/cmip6/CMIP6/MPI-ESM/tas_day.nc"})},
  };
  for (const Case& c : cases) {
    for (const std::string& arg : c.args) {
      server_->clear("files");
      server_->clear("latest");
      add_both(kNeighbours);
      const ProcessResult r = run({"-y", arg});
      EXPECT_EQ(r.status, 0) << arg << r.err;
      EXPECT_EQ(server_->files("files"), c.rest) << arg;
      EXPECT_EQ(server_->files("latest"), c.rest) << arg;
    }
  }
  // The file-path case above removes tas_day.nc but keeps tas_day.nc.1.
  EXPECT_NE(std::find(cases.back().rest.begin(), cases.back().rest.end(),
                      "/data/cmip6/CMIP6/MPI-ESM/tas_day.nc.1"),
            cases.back().rest.end());
}

TEST_F(Delete, PrefixMatchesRawText) {
  struct Case {
    std::string arg;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"/data/cmip6/CMIP6/EC-Earth3", true},
      {"/data/cmip6", true},
      {"/data/cmip6/CMIP6/MPI-ESM/tas_d", true},
      // Not normalised: "./" stays in the text, which no document holds.
      {"/data/./cmip6", false},
  };
  for (const Case& c : cases) {
    server_->clear("files");
    server_->clear("latest");
    add_both(kNeighbours);
    const ProcessResult r = run({"-y", "--prefix", c.arg});
    if (!c.matches) {
      EXPECT_EQ(r.status, 1) << c.arg;
      EXPECT_EQ(r.err, "Error: No documents found matching the given path\n") << c.arg;
      EXPECT_EQ(server_->files("files").size(), kNeighbours.size()) << c.arg;
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.arg << r.err;
    EXPECT_NE(r.out.find("Matching by text: every path that begins with \"" + c.arg + "\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(server_->files("files"), without({c.arg}, true)) << c.arg;
    EXPECT_EQ(server_->files("latest"), without({c.arg}, true)) << c.arg;
  }
}

TEST_F(Delete, RelativePathIsNormalisedAgainstTheWorkingDirectory) {
  TempDir work;
  const std::string base = work.mkdir("u");
  work.mkdir("u/data");
  add_both({base + "/data/cmip6/a.nc", base + "/data/cmip6x/b.nc", base + "/other/c.nc",
            base + "/.hidden/d.nc", base + "/e.nc"});
  ProcessResult r = run({"-y", "data/cmip6"}, std::nullopt, base);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_->files("files"),
            (Files{base + "/.hidden/d.nc", base + "/data/cmip6x/b.nc", base + "/e.nc",
                   base + "/other/c.nc"}));

  // ".." from a subdirectory names its parent, "." the working directory.
  r = run({"-y", "../other"}, std::nullopt, base + "/data");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_->files("files"),
            (Files{base + "/.hidden/d.nc", base + "/data/cmip6x/b.nc", base + "/e.nc"}));
  r = run({"-y", "."}, std::nullopt, base);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_->files("files"), Files{});
}

TEST_F(Delete, QuerySyntaxInAPathMatchesOnlyItself) {
  const Files all = {"/data/a b/x.nc", "/data/a/b1.nc", "/data/abc/y.nc", "/data/bzz.nc",
                     "/data/(x)/[y]:z.nc", "/data/(x)/[y]:zz.nc", "/data/q?/OR/*.nc",
                     "/data/q?/ORx.nc", "/data/\"\\/k.nc", "/data/\xC3\xA9t\xC3\xA9/k.nc"};
  add_both(all);
  struct Case {
    std::vector<std::string> args;
    Files gone;
  };
  const std::vector<Case> cases = {
      {{"-y", "/data/a b"}, {"/data/a b/x.nc"}},
      {{"-y", "/data/(x)/[y]:z.nc"}, {"/data/(x)/[y]:z.nc"}},
      {{"-y", "/data/q?/OR"}, {"/data/q?/OR/*.nc"}},
      {{"-y", "/data/\"\\"}, {"/data/\"\\/k.nc"}},
      {{"-y", "/data/\xC3\xA9t\xC3\xA9"}, {"/data/\xC3\xA9t\xC3\xA9/k.nc"}},
      {{"-y", "--prefix", "/data/(x)/[y]:z"},
       {"/data/(x)/[y]:zz.nc"}},  // z.nc went with the second case
  };
  Files rest = all;
  std::sort(rest.begin(), rest.end());
  for (const Case& c : cases) {
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args.back() << r.err;
    for (const std::string& g : c.gone) rest.erase(std::find(rest.begin(), rest.end(), g));
    EXPECT_EQ(server_->files("files"), rest) << c.args.back();
    EXPECT_EQ(server_->files("latest"), rest) << c.args.back();
  }
}

TEST_F(Delete, ConfirmationShowsWhatGoes) {
  config_.write("drs_config.toml",
                "[cmip6]\nroot_dir = \"/data/cmip6\"\ndrs_format = \"cmip6\"\n");
  add_both(kNeighbours);
  add("latest", {"/data/cmip6/CMIP6/EC-Earth3/only-in-latest.nc"});
  add("files", {"/data/cmip6/CMIP6/EC-Earth3/x/1.nc", "/data/cmip6/CMIP6/EC-Earth3/x/2.nc",
                "/data/cmip6/CMIP6/EC-Earth3/x/3.nc", "/data/elsewhere/CMIP6/EC-Earth3/x.nc"});
  const std::string expected =
      "Found 6 documents to delete\n"
      "Matching: 6 in core files, 4 in core latest\n"
      "Datasets: cmip6 (6)\n"
      "First 5 of 6 paths, in the order Solr sorts them:\n"
      "  /data/cmip6/CMIP6/EC-Earth3/historical-ext/r1i1p1f1/tas.nc\n"
      "  /data/cmip6/CMIP6/EC-Earth3/historical/r1i1p1f1/tas.nc\n"
      "  /data/cmip6/CMIP6/EC-Earth3/historical/r1i1p1f11/tas.nc\n"
      "  /data/cmip6/CMIP6/EC-Earth3/x/1.nc\n"
      "  /data/cmip6/CMIP6/EC-Earth3/x/2.nc\n"
      "Kept: 2 documents whose paths begin with the same text as /data/cmip6/CMIP6/EC-Earth3 "
      "but lie beside it (a sibling whose name begins with \"EC-Earth3\"); delete --prefix would "
      "take them too\n";

  // --dry-run shows the same lines and deletes nothing.
  ProcessResult r = run({"--dry-run", "/data/cmip6/CMIP6/EC-Earth3"}, "y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected + "Dry run: nothing was deleted\n");
  EXPECT_EQ(server_->files("files").size(), kNeighbours.size() + 4);

  r = run({"/data/cmip6/CMIP6/EC-Earth3"}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expected + kQuestion);

  // A path outside every configured dataset is accepted and named as such.
  r = run({"-y", "/data/elsewhere"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Found 1 documents to delete\n"
            "Matching: 1 in core files, 0 in core latest\n"
            "Datasets: elsewhere (1)\n"
            "First 1 of 1 paths, in the order Solr sorts them:\n"
            "  /data/elsewhere/CMIP6/EC-Earth3/x.nc\n"
            "Note: /data/elsewhere lies outside every configured dataset\n"
            "Skipping confirmation and deleting\n");
  // A path that contains a configured root is not outside it.
  r = run({"--dry-run", "/data"});
  EXPECT_EQ(r.out.find("Note:"), std::string::npos) << r.out;
}

TEST_F(Delete, SchemaThatRefusesFacetsAndSorting) {
  add_both({"/data/a/1.nc", "/data/a/2.nc"});
  // A schema without docValues on "dataset" and "file" refuses facets and
  // sorting with 400. The searches of the files core are: the combined one
  // (refused), the plain count, the count by text, then the facet alone and
  // the sorted sample alone (both refused).
  for (int nth : {1, 4, 5}) {
    testing_support::SolrFault refused = testing_support::answering(
        "files", "select", 400, R"({"error":{"msg":"can not sort on a field w/o docValues","code":400}})");
    refused.nth = nth;
    server_->set_fault(refused);
  }
  const ProcessResult r = run({"-y", "/data/a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Found 2 documents to delete\n"
            "Matching: 2 in core files, 2 in core latest\n"
            "Datasets: could not be counted: Solr returned non-ok status: 400 Bad Request\n"
            "Paths: could not be listed: Solr returned non-ok status: 400 Bad Request\n"
            "Note: /data/a lies outside every configured dataset\n"
            "Skipping confirmation and deleting\n");
  EXPECT_EQ(server_->files("files"), Files{});
  EXPECT_EQ(server_->files("latest"), Files{});
}

// An empty path would be the working directory, "/" the root: both refused
// before any request, even with -y and documents under them, and so is a
// path that normalises to the root.
TEST_F(Delete, EmptyOrRootPathIsRefused) {
  add_both({"/data/a.nc"});
  const uint64_t before = server_->requests("files") + server_->requests("latest");
  const std::vector<std::vector<std::string>> cases = {
      {""}, {"/"}, {"//"}, {"///"}, {"/.."}, {"/./"}, {"."}, {"data/.."},
      {"--prefix", ""}, {"--prefix", "/"}, {"--prefix", "//"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-y"};
    args.insert(args.end(), c.begin(), c.end());
    const ProcessResult r = run(args, std::nullopt, "/");
    EXPECT_EQ(r.status, 2) << c.back();
    EXPECT_EQ(r.out, "") << c.back();
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "error: invalid value '" + c.back() + "' for '<PATH>': refusing to delete everything "
              "under the root or the working directory") << c.back();
  }
  EXPECT_EQ(server_->requests("files") + server_->requests("latest"), before);
  EXPECT_EQ(server_->files("files"), Files{"/data/a.nc"});

  // The directory named is deleted like any other.
  const ProcessResult named = run({"-y", "/data"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(server_->files("files"), Files{});
}

TEST_F(Delete, NothingFoundInTheConfiguredCore) {
  add("latest", {"/data/only-latest.nc"});
  const ProcessResult r = run({"-y", "/data"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: No documents found matching the given path\n");
  EXPECT_EQ(server_->files("latest"), Files{"/data/only-latest.nc"});
}

// A path that matches nothing by whole components, where the raw text
// would match siblings, says how many and gives the --prefix form (quoted
// for the shell where it must be); with nothing to match by text either, or
// with --prefix itself, the message stands alone.
TEST_F(Delete, NoMatchPointsAtWhatTheTextPrefixWouldTake) {
  add_both({"/data/cmip5/NorESM1-M/tas.nc", "/data/cmip5/NorESM1-ME/tas.nc",
            "/data/cmip5/NorESM2/tas.nc", "/data/my data/it's.nc"});
  const std::string none = "Error: No documents found matching the given path\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-y", "/data/cmip5/NorESM1"},
       none + "  2 documents have paths that begin with the text /data/cmip5/NorESM1 (a sibling "
              "whose name begins with \"NorESM1\"); tesmo-ingest delete --prefix "
              "/data/cmip5/NorESM1 would take them\n"},
      {{"/data/my data/it"},
       none + "  1 documents have paths that begin with the text /data/my data/it (a sibling "
              "whose name begins with \"it\"); tesmo-ingest delete --prefix '/data/my data/it' "
              "would take them\n"},
      {{"-y", "/data/cmip5/NorESM3"}, none},
      {{"-y", "--prefix", "/data/cmip5/NorESM3"}, none},
  };
  for (const auto& [args, expected] : cases) {
    const ProcessResult r = run(args, "y\n");
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(r.err, expected) << args.back();
  }
  EXPECT_EQ(server_->files("files").size(), 4u);
  EXPECT_EQ(server_->files("latest").size(), 4u);
}

// On a terminal a "no" is an answer, and nothing more is said.
TEST_F(Delete, DeclinedOnATerminalSaysNoMore) {
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed";
  add_both({"/data/x/1.nc"});
  std::string command = testing_support::tesmo_ingest_binary() + " --config-dir '" +
                        config_.path() + "' delete /data/x";
  ProcessOptions options;
  // script(1) runs the command on a pseudo-terminal of its own and types
  // the answer into it.
  options.args = {"-qec", command, "/dev/null"};
  options.stdin_text = "n\n";
  options.env["NO_COLOR"] = "1";
  const ProcessResult r = testing_support::run_process("/usr/bin/script", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::HasSubstr("Error: Stopping.")) << r.out;
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("not a terminal"))) << r.out;
  EXPECT_EQ(server_->files("files"), Files{"/data/x/1.nc"});
}

TEST_F(Delete, FailingLatestAfterTheConfiguredCoreIsEmptied) {
  add_both({"/data/a.nc"});
  server_->set_fault(testing_support::answering("latest", "update", 500, "latest is down"));
  const ProcessResult r = run({"-y", "/data"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Solr returned non-ok status: 500 Internal Server Error\nlatest is down\n");
  EXPECT_EQ(server_->files("files"), Files{});
  EXPECT_EQ(server_->files("latest"), Files{"/data/a.nc"});
}

TEST_F(Delete, ConfiguredCoreErrorComesFirst) {
  add_both({"/data/a.nc"});
  // One attempt each: a 503 that passes is retried.
  config_.write("orbalis.conf",
                testing_support::site_config(server_->port()) + "solr.retries = 0\n");
  for (const char* core : {"files", "latest"}) {
    server_->set_fault(testing_support::answering(core, "update", 503, std::string(core) + " is down"));
  }
  const ProcessResult r = run({"-y", "/data"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Solr returned non-ok status: 503 Service Unavailable\nfiles is down\n");
}

TEST_F(Delete, FailingSearch) {
  add_both({"/data/a.nc"});
  server_->set_fault(testing_support::answering("", "select", 500, "broken"));
  const ProcessResult r = run({"-y", "/data"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The Solr client's message, whichever it is; nothing was deleted.
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("500"), std::string::npos) << r.err;
  EXPECT_EQ(server_->files("files"), Files{"/data/a.nc"});
  EXPECT_EQ(server_->files("latest"), Files{"/data/a.nc"});
}

// A core the server does not have answers with the servlet container's
// HTML page; the error says which core is missing where, for delete and for
// ingest alike.
TEST_F(Delete, UnknownCoreIsNamed) {
  config_.write("orbalis.conf", fmt::format("[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = {}\n"
                                            "solr.core = nosuch\n",
                                            server_->port()));
  const std::string expected = fmt::format(
      "Error: Solr returned non-ok status: 404 Not Found\nSolr has no core 'nosuch' at "
      "http://127.0.0.1:{}/\n",
      server_->port());
  const ProcessResult r = run({"-y", "/data"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, expected);

  TempDir data;
  data.write("d/act/prod/INST/M/exp/mon/atmos/tas/r1i1p1/tas_Amon_M_exp_r1i1p1_1850-1899.nc", "");
  config_.write("drs_config.toml",
                "[d]\nroot_dir = \"" + data.sub("d") + "\"\ndrs_format = \"cmor\"\n");
  const ProcessResult ingest = testing_support::run_with_config(config_.path(), {"ingest"});
  EXPECT_EQ(ingest.status, 1);
  EXPECT_NE(ingest.out.find(fmt::format("Solr has no core 'nosuch' at http://127.0.0.1:{}/",
                                        server_->port())),
            std::string::npos)
      << ingest.out;
}

}  // namespace
