#pragma once
// A GoogleTest fixture whose test cases share one bundled Solr-compatible
// server, started before the first case of the suite and stopped after the
// last. Every case starts with both cores empty and no faults set.
//
// The server has the catch-all default search field "_text_", as real cores
// often have: a query clause that escapes its field, or has none, then
// matches words of any value instead of failing.
//
// Derive as `class Suite : public testing_support::SharedSolrTest<Suite>`, so
// that each suite has a server of its own.
#include <gtest/gtest.h>

#include <memory>

#include "solr_server.h"

namespace testing_support {

template <typename Suite>
class SharedSolrTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SolrServerOptions options;
    options.default_field = "_text_";
    server_ = std::make_unique<SolrServer>(options);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    server_->clear_faults();
    server_->clear("files");
    server_->clear("latest");
  }

  static inline std::unique_ptr<SolrServer> server_;
};

}  // namespace testing_support
