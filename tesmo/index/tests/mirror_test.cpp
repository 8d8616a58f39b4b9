// The removal of superseded versions against the bundled server, where the
// walk's own documents in latest were sent without a commit and so are not
// found by a search until latest is committed.

#include "tesmo/index/superseded.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared_solr.h"
#include "temp_dir.h"

namespace tesmo::index {
namespace {

using testing_support::TempDir;

class Superseded : public testing_support::SharedSolrTest<Superseded> {
 protected:
  static solr::Solr connect() { return *solr::Solr::create("127.0.0.1", server_->port(), std::nullopt); }

  // A latest document of dataset "d" whose identity is p.x.x.x.x.x.x.x.x.{variable}.
  static std::string doc(const std::string& file, const std::string& version,
                         const std::string& variable = "v") {
    return fmt::format(R"({{"file":"{}","dataset":"d","project":"p","product":"x","institute":"x",
        "model":"x","experiment":"x","time_frequency":"x","realm":"x","cmor_table":"x","ensemble":"x",
        "variable":"{}","version":"{}"}})",
                       file, variable, version);
  }
  // Adds documents to latest as a batch that carries no commit.
  static void send_uncommitted(const std::string& json) {
    const auto reply = server_->request("POST", "/solr/latest/update/json/docs", json, "application/json");
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
};

TEST_F(Superseded, WalkDocumentsSentWithoutCommitAreCommittedBeforeTheyAreNeeded) {
  TempDir tmp;
  // A layout that reads the documents' paths ("v2/f.nc"): the
  // reconciliation takes the identity of stored documents from them.
  layout::CustomLayout layout;
  layout.parts_dir = {"version"};
  layout.parts_file_name = {"name"};
  layout.defaults = {{"project", "p"}, {"product", "x"},    {"institute", "x"},
                     {"model", "x"},   {"experiment", "x"}, {"time_frequency", "x"},
                     {"realm", "x"},   {"cmor_table", "x"}, {"ensemble", "x"},
                     {"variable", "v"}};
  const layout::Dataset dataset{"d", tmp.sub("root"), layout::Specification{std::move(layout)}};
  const std::string newer = tmp.write("root/v2/f.nc", "");
  const std::string older = tmp.sub("root/v1/f.nc");
  // Another identifier, whose name extends the walked one's, at an older
  // version: the walk did not send it, so it stays.
  const std::string other = tmp.write("root/v1/g.nc", "");
  const layout::IdentityFields fields = {"p", "x", "x", "x", "x", "x", "x", "x", "x", "v"};
  const solr::Solr solr = connect();

  struct Case {
    const char* name;
    std::vector<std::string> committed;    // from earlier runs
    std::vector<std::string> uncommitted;  // sent by this walk
    const char* walk_newest;
    bool walk_replaced;
  };
  const Case cases[] = {
      // --data-dir of the older version: the newer one is in the core and on disk.
      {"older version walked", {doc(newer, "v2")}, {doc(older, "v1")}, "v1", false},
      // The walk met v1, then v2.
      {"higher version met later", {}, {doc(older, "v1"), doc(newer, "v2")}, "v2", true},
  };
  // The walk's identifiers are looked up by their fields, or (without
  // them, or when the core refuses to search its fields) the dataset's
  // documents in latest are read whole.
  enum class Mode { ByFields, Whole, FieldsRefused };
  for (const Mode mode : {Mode::ByFields, Mode::Whole, Mode::FieldsRefused}) {
    const bool by_fields = mode == Mode::ByFields;
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, mode {}", c.name, static_cast<int>(mode)));
      server_->clear_faults();
      server_->clear("latest");
      for (const auto& d : c.committed) server_->add_docs("latest", d);
      server_->add_docs("latest", doc(other, "v1", "vv"));
      for (const auto& d : c.uncommitted) send_uncommitted(d);
      layout::LatestVersions versions;
      versions.offer(layout::identity_key(fields, {}), c.walk_newest, mode != Mode::Whole ? &fields : nullptr);
      server_->clear_request_log();
      if (mode == Mode::FieldsRefused) {
        // The count, then the look-up by fields, which a schema that does
        // not index them refuses.
        testing_support::SolrFault refuse = testing_support::answering(
            "latest", "select", 400,
            R"({"error":{"msg":"undefined field variable","code":400}})");
        refuse.nth = 2;
        server_->set_fault(refuse);
      }
      PendingCommits commits;
      commits.mark("latest");

      WalkOutcome walk;
      walk.latest_versions = std::move(versions);
      walk.sent_to_latest = c.uncommitted.size();
      walk.replaced = c.walk_replaced;
      const Cores cores;
      uint64_t removed = 0;
      const DatasetScope scope{solr, dataset, cores, dataset.root()};
      auto done = remove_superseded(scope, walk, {}, commits, removed);
      ASSERT_TRUE(done) << done.error().message() << ": " << fmt::format("{}", fmt::join(done.error().sources(), "; "));
      EXPECT_EQ(removed, 1u);
      EXPECT_TRUE(commits.pending("latest"));  // the removal waits for the end
      ASSERT_TRUE(commits.commit_all(solr));
      EXPECT_FALSE(commits.pending("latest"));
      EXPECT_EQ(server_->files("latest"), (std::vector<std::string>{other, newer}));
      // Looked up by its fields, the other identifier is not even read.
      int reads = 0;
      for (const auto& request : server_->request_log()) {
        if (request.handler != "select" || request.target.find("rows=0") != std::string::npos) continue;
        ++reads;
        EXPECT_EQ(request.target.find("variable%3A") != std::string::npos, by_fields) << request.target;
      }
      EXPECT_GT(reads, 0);
    }
  }
}

}  // namespace
}  // namespace tesmo::index
