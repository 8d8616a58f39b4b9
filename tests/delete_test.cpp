// The delete command of the built binary against the bundled Solr-compatible
// server: the prefix, the count, the confirmation and the two deletions.

#include <gtest/gtest.h>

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

class Delete : public testing_support::SharedSolrTest<Delete> {
 protected:
  void SetUp() override {
    SharedSolrTest::SetUp();
    config_.write("orbalis.conf", testing_support::site_config(server_->port()));
    config_.write("drs_config.toml", "");
  }

  static void add(const std::string& core, const Files& files) {
    std::string json = "[";
    for (const std::string& f : files) {
      if (json.size() > 1) json += ",";
      json += "{\"file\":\"" + f + "\",\"project\":\"cmip6\"}";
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
  EXPECT_EQ(r.out, "Found 2 documents to delete\nSkipping confirmation and deleting\n");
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
    EXPECT_EQ(r.out, std::string("Found 1 documents to delete\n") + kQuestion) << c.input;
    if (c.deletes) {
      EXPECT_EQ(r.status, 0) << c.input << r.err;
      EXPECT_EQ(r.err, "") << c.input;
      EXPECT_EQ(server_->files("files"), Files{}) << c.input;
      EXPECT_EQ(server_->files("latest"), Files{}) << c.input;
    } else {
      EXPECT_EQ(r.status, 1) << c.input;
      EXPECT_EQ(r.err, "Error: Stopping.\n") << c.input;
      EXPECT_EQ(server_->files("files"), Files{"/data/x/1.nc"}) << c.input;
      EXPECT_EQ(server_->files("latest"), Files{"/data/x/1.nc"}) << c.input;
    }
  }
}

TEST_F(Delete, RelativePrefixIsTakenFromTheWorkingDirectory) {
  TempDir work;
  const std::string base = work.mkdir("u");
  add_both({base + "/data/cmip6/a.nc", base + "/data/cmip6x/b.nc", base + "/other/c.nc",
            base + "/.hidden/d.nc", base + "/e.nc"});
  // Not normalised: no separator is added or removed, so the prefix without
  // a trailing separator matches the sibling that shares it.
  ProcessResult r = run({"-y", "data/cmip6"}, std::nullopt, base);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Found 2 documents to delete\nSkipping confirmation and deleting\n");
  EXPECT_EQ(server_->files("files"), (Files{base + "/.hidden/d.nc", base + "/e.nc", base + "/other/c.nc"}));

  // "." becomes "{cwd}/." and so matches only names that begin with a dot.
  r = run({"-y", "."}, std::nullopt, base);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_->files("files"), (Files{base + "/e.nc", base + "/other/c.nc"}));
}

TEST_F(Delete, EscapedPrefixMatchesOnlyItself) {
  const Files all = {"/data/a b/x.nc", "/data/a/b1.nc", "/data/abc/y.nc", "/data/bzz.nc",
                     "/data/(x)/[y]:z.nc"};
  add_both(all);
  ProcessResult r = run({"-y", "/data/a b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Found 1 documents to delete\nSkipping confirmation and deleting\n");
  const Files rest = {"/data/(x)/[y]:z.nc", "/data/a/b1.nc", "/data/abc/y.nc", "/data/bzz.nc"};
  EXPECT_EQ(server_->files("files"), rest);
  EXPECT_EQ(server_->files("latest"), rest);

  // Query syntax in the path is taken literally too.
  r = run({"-y", "/data/(x)/[y]:"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server_->files("files"), (Files{"/data/a/b1.nc", "/data/abc/y.nc", "/data/bzz.nc"}));
}

// An empty prefix would be the working directory, "/" the root: both refused
// before any request, even with -y and documents under them.
TEST_F(Delete, EmptyOrRootPrefixIsRefused) {
  add_both({"/data/a.nc"});
  const uint64_t before = server_->requests("files") + server_->requests("latest");
  for (const std::string path : {"", "/", "//", "///"}) {
    const ProcessResult r = run({"-y", path}, std::nullopt, "/");
    EXPECT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "error: invalid value '" + path + "' for '<PATH>': refusing to delete everything "
              "under the root or the working directory") << path;
  }
  EXPECT_EQ(server_->requests("files") + server_->requests("latest"), before);
  EXPECT_EQ(server_->files("files"), Files{"/data/a.nc"});

  // The directory named is still a prefix like any other.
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

TEST(DeleteWithoutServer, UnreachableSolr) {
  TempDir config;
  // Port 9 (discard) on loopback: nothing listens there.
  config.write("orbalis.conf", testing_support::site_config(9));
  config.write("drs_config.toml", "");
  ProcessOptions options;
  options.args = {"--config-dir", config.path(), "delete", "-y", "/data"};
  const ProcessResult r = testing_support::run_process(testing_support::tesmo_ingest_binary(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: error in request to Solr: ", 0), 0u) << r.err;
}

}  // namespace
