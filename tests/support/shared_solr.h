#pragma once
// A GoogleTest fixture whose test cases share one bundled Solr-compatible
// server, started before the first case of the suite and stopped after the
// last. Every case starts with both cores empty and no faults set.
//
// By default the server has the catch-all default search field "_text_", as
// real cores often have: a query clause that escapes its field, or has none,
// then matches words of any value instead of failing. A suite that wants
// another server declares its own public
// `static SolrServerOptions server_options()`.
//
// Derive as `class Suite : public testing_support::SharedSolrTest<Suite>`, so
// that each suite has a server of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "solr_server.h"

namespace testing_support {

/// A server that speaks https and answers 401 unless a request carries the
/// Basic Authentication credentials `user` and `password`.
inline SolrServerOptions secure_server(std::string_view user, std::string_view password) {
  SolrServerOptions options;
  options.tls = true;
  options.basic_auth = std::string(user) + ":" + std::string(password);
  return options;
}

template <typename Suite>
class SharedSolrTest : public ::testing::Test {
 protected:
  static SolrServerOptions server_options() {
    SolrServerOptions options;
    options.default_field = "_text_";
    return options;
  }
  static void SetUpTestSuite() { server_ = std::make_unique<SolrServer>(Suite::server_options()); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    server_->clear_faults();
    server_->clear("files");
    server_->clear("latest");
  }

  static inline std::unique_ptr<SolrServer> server_;
};

}  // namespace testing_support
