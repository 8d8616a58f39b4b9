// The Solr client over https with Basic Authentication, against the bundled
// server speaking TLS with a certificate made for it at its start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared_solr.h"
#include "solr_server.h"
#include "solr/solr.h"
#include "test_requests.h"

namespace tesmo::solr {
namespace {

using ::testing::HasSubstr;
using testing_support::SolrServer;
using testing_support::SolrServerOptions;

// Runs searches and updates over TLS against a live server and checks both the successes and the
// exact way refusals surface. Each test builds client options from the server's CA file, adds
// credentials or leaves them out, and connects. The fixture's server is shared, so a test that
// stores documents has to delete them again: others expect the core to be empty.
constexpr const char* kUser = "indexer";
// The colon checks that the user name ends at the first colon of "user:password"; the space and
// the non-ASCII letter must also survive the encoding.
constexpr const char* kPassword = "pa ss:w\u00f6rd";

// Leaves the credentials unset, so a caller that needs them adds them afterwards.
ClientOptions trusting(const SolrServer& server) {
  ClientOptions options;
  options.ca_file = server.ca_file();
  return options;
}

ClientOptions::Credentials credentials(std::string user, std::string password) {
  return ClientOptions::Credentials{std::move(user), std::move(password)};
}

class SolrSecure : public testing_support::SharedSolrTest<SolrSecure> {
 public:
  static SolrServerOptions server_options() {
    return testing_support::secure_server(kUser, kPassword);
  }

 protected:
  // Throws because gtest's ASSERT macros need a function returning void; the test that called it
  // then fails with the message.
  static Solr connect(const std::string& host, const ClientOptions& options) {
    auto solr = Solr::create(host, server_->port(), std::string("https"), options);
    if (!solr) throw std::runtime_error(solr.error().message());
    return *solr;
  }
};

TEST_F(SolrSecure, TrustedCertificateAndRightCredentials) {
  ClientOptions options = trusting(*server_);
  options.credentials = credentials(kUser, kPassword);
  // The certificate names both the address and the name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const Solr solr = connect(host, options);
    ASSERT_TRUE(update(solr, "files", {{{"file", std::string("/s/") + host}}})) << host;
    // The slashes are escaped for the query parser, while the bare star stays a wildcard: this
    // matches each path starting with "/s/".
    auto found = solr.search("files", 0, {{"file", "\\/s\\/*"}});
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->response.num_found, host == std::string("localhost") ? 2u : 1u);
  }
  const Solr solr = connect("127.0.0.1", options);
  ASSERT_TRUE(delete_by_query(solr, "files", {{"file", "\\/s\\/*"}}));
  EXPECT_TRUE(server_->files("files").empty());
}

TEST_F(SolrSecure, MissingOrWrongCredentialsAreUnauthorized) {
  // No credentials, a wrong password, a wrong user, and the right password with one character too
  // many, which a prefix comparison would let through.
  const std::vector<std::optional<ClientOptions::Credentials>> cases = {
      std::nullopt, credentials(kUser, "wrong"), credentials("other", kPassword),
      credentials(kUser, std::string(kPassword) + "x")};
  for (const auto& given : cases) {
    ClientOptions options = trusting(*server_);
    options.credentials = given;
    const Solr solr = connect("127.0.0.1", options);
    auto found = solr.search("files", 0, {{"file", "x"}});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "Solr returned non-ok status: 401 Unauthorized");
    auto sent = update(solr, "files", {{{"file", "/u/1"}}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "Solr returned non-ok status: 401 Unauthorized");
  }
  EXPECT_TRUE(server_->files("files").empty());
}

// Verification cannot be turned off: an untrusted certificate, or one that
// names other hosts, fails with curl's reason.
TEST_F(SolrSecure, CertificateIsVerified) {
  // The credentials are right and no CA file is set, so the certificate alone can cause the
  // failure.
  ClientOptions system_store;
  system_store.credentials = credentials(kUser, kPassword);
  auto untrusted = connect("127.0.0.1", system_store).search("files", 0, {{"file", "x"}});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().is<SolrError::RequestFailed>()) << untrusted.error().message();
  EXPECT_THAT(untrusted.error().message(),
              HasSubstr("error sending request for url (https://127.0.0.1:" +
                        std::to_string(server_->port()) + "/solr/files/select?"));
  EXPECT_THAT(untrusted.error().message(), HasSubstr("SSL certificate problem: self-signed certificate"));

  // This server's own CA file is trusted below, so the chain passes and the host name check is
  // what fails.
  SolrServerOptions other_names;
  other_names.tls = true;
  other_names.tls_names = {"dns:solr.example.invalid"};
  const SolrServer elsewhere(other_names);
  ClientOptions options = trusting(elsewhere);
  // connect() would use the shared server's port, so the client is created directly.
  auto solr = Solr::create("127.0.0.1", elsewhere.port(), std::string("https"), options);
  ASSERT_TRUE(solr);
  auto mismatch = update(*solr, "files", {{{"file", "/m/1"}}});
  ASSERT_FALSE(mismatch);
  EXPECT_THAT(mismatch.error().message(),
              HasSubstr("no alternative certificate subject name matches target host name '127.0.0.1'"));
  // The handshake failed before the update could be sent, so nothing was stored.
  EXPECT_TRUE(elsewhere.files("files").empty());

  // A CA file that cannot be read is curl's reason too.
  ClientOptions missing;
  missing.ca_file = "/nonexistent/ca.pem";
  auto unreadable = connect("127.0.0.1", missing).search("files", 0, {{"file", "x"}});
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message(), HasSubstr("/nonexistent/ca.pem"));
}

}  // namespace
}  // namespace tesmo::solr
