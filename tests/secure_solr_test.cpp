// End-to-end runs of tesmo-ingest against the bundled server over https
// with Basic Authentication: the site's orbalis.conf names the scheme, the
// user, a password file and the certificate to trust.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "shared_solr.h"
#include "site.h"
#include "solr_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::ProcessResult;
using testing_support::Site;
using testing_support::SolrServer;
using testing_support::SolrServerOptions;

// The server is set up with this pair and the client is given it through orbalis.conf and the
// password file, so both sides follow a change here. kEncoded does not: it is a literal of the
// same pair and has to be encoded again, or expect_no_secret would search for a string that can no
// longer occur.
constexpr const char* kUser = "indexer";
constexpr const char* kPassword = "correct horse battery";
// base64("indexer:correct horse battery"), as the Authorization header carries it.
constexpr const char* kEncoded = "aW5kZXhlcjpjb3JyZWN0IGhvcnNlIGJhdHRlcnk=";

// The tests work on `server_`, which static helpers can use and which therefore belongs to no
// single test object. Each call of site() builds a fresh configuration and data tree, while
// request counts are only meaningful as differences.
class SecureSolr : public testing_support::SharedSolrTest<SecureSolr> {
 public:
  static SolrServerOptions server_options() {
    return testing_support::secure_server(kUser, kPassword);
  }

 protected:
  // A site with one custom dataset of two files, whose
  // orbalis.conf has the lines `extra` after host, port and core. The
  // server's certificate is config/certs/solr.pem.
  static std::unique_ptr<Site> site(const std::string& extra) {
    auto s = std::make_unique<Site>(server_->port());
    // The certificate is copied into every site, also where `extra` does not name it. A test
    // without solr.ca_file thus shows that the file's mere presence does not make it trusted.
    std::ifstream in(server_->ca_file());
    std::stringstream pem;
    pem << in.rdbuf();
    s->write_config("certs/solr.pem", pem.str());
    s->write_config("orbalis.conf",
                    fmt::format("[orbalis]\nsolr.host = 127.0.0.1\nsolr.port = {}\nsolr.core = files\n{}",
                                server_->port(), extra));
    // With the parts below, m1/tas_r1.nc gives model m1, variable tas and ensemble r1; the other
    // facets come from the defaults.
    s->file("obs/m1/tas_r1.nc");
    s->file("obs/m2/pr_r1.nc");
    s->write_datasets(fmt::format(
        "[obs]\nroot_dir = \"{}\"\ndrs_format = \"custom\"\n"
        "parts_dir = [\"model\"]\nparts_file_name = [\"variable\", \"ensemble\"]\n"
        "defaults = {{ project = \"p\", product = \"o\", institute = \"i\", experiment = \"e\", "
        "time_frequency = \"mon\", realm = \"atmos\", cmor_table = \"Amon\" }}\n",
        s->data("obs")));
    return s;
  }

  // `more` is appended as it is, so it must consist of whole lines. tls(credentials()) yields
  // four: scheme, ca_file, username and password_file.
  static std::string tls(const std::string& more = "") {
    return "solr.scheme = https\nsolr.ca_file = certs/solr.pem\n" + more;
  }
  // Only names the password file; the test has to write it with write_config under the same name.
  static std::string credentials(const std::string& password_file = "secret") {
    return fmt::format("solr.username = {}\nsolr.password_file = {}\n", kUser, password_file);
  }
};

// Basic Authentication sends the pair in base64, where a search for the plain password would find
// nothing, so both forms are looked for in both streams.
void expect_no_secret(const ProcessResult& r) {
  for (const std::string& text : {r.out, r.err}) {
    EXPECT_THAT(text, Not(HasSubstr(kPassword)));
    EXPECT_THAT(text, Not(HasSubstr(kEncoded)));
  }
}

TEST_F(SecureSolr, IngestAndDeleteWithCredentials) {
  const auto s = site(tls(credentials()));
  // The newline ends the line in the file and is not part of the password: the server accepts the
  // login although kPassword has none.
  s->write_config("secret", std::string(kPassword) + "\n", 0600);

  const ProcessResult ingest = s->ingest({}, {.args = {"-vvv"}});
  EXPECT_EQ(ingest.status, 0) << ingest.err;
  EXPECT_THAT(ingest.out, HasSubstr("[obs]\nsent    2\nskipped 0\n"));
  // The trace shows that the header is sent, never what it holds.
  EXPECT_THAT(ingest.out, HasSubstr("    Authorization: <redacted>\n"));
  expect_no_secret(ingest);
  const std::vector<std::string> files = {s->data("obs/m1/tas_r1.nc"), s->data("obs/m2/pr_r1.nc")};
  EXPECT_EQ(server_->files("files"), files);

  // Needs the two documents of the ingest above. The directory obs/m1 matches one of them, and the
  // other must survive.
  const ProcessResult del = testing_support::run_with_config(
      s->config_dir(), {"delete", "-y", s->data("obs/m1")}, {.args = {"-vvv"}});
  EXPECT_EQ(del.status, 0) << del.err;
  EXPECT_THAT(del.out, HasSubstr("Found 1 documents to delete\n"));
  expect_no_secret(del);
  EXPECT_EQ(server_->files("files"), std::vector<std::string>{s->data("obs/m2/pr_r1.nc")});
}

TEST_F(SecureSolr, WrongOrMissingCredentialsAreUnauthorized) {
  // The first round sends a wrong password, the second none at all: there the file is still
  // written, but no line of orbalis.conf names it.
  for (const std::string& auth : {credentials(), std::string()}) {
    const auto s = site(tls(auth));
    s->write_config("secret", "wrong horse battery\n", 0600);

    // The dataset fails on its first batch, which fails the run; nothing is
    // indexed.
    const ProcessResult ingest = s->ingest({}, {.args = {"-vvv"}});
    EXPECT_EQ(ingest.status, 1);
    EXPECT_EQ(ingest.err, "Error: 1 of 1 datasets failed\n");
    EXPECT_THAT(ingest.out, HasSubstr("Solr returned non-ok status: 401 Unauthorized"));
    EXPECT_THAT(ingest.out, Not(HasSubstr("[obs]\nsent")));
    // expect_no_secret knows only the right password, so the wrong one needs its own check.
    EXPECT_THAT(ingest.out, Not(HasSubstr("wrong horse")));
    expect_no_secret(ingest);
    EXPECT_THAT(server_->files("files"), IsEmpty());

    const ProcessResult del = testing_support::run_with_config(
        s->config_dir(), {"delete", "-y", s->data("obs")});
    // Unlike ingest, which logs the cause to standard output and ends with a count of failed
    // datasets, delete reports the 401 itself as its error.
    EXPECT_EQ(del.status, 1);
    EXPECT_EQ(del.err, "Error: Solr returned non-ok status: 401 Unauthorized\n");
  }
}

TEST_F(SecureSolr, UntrustedCertificateIsRefused) {
  // Leaves out solr.ca_file but keeps valid credentials, so the certificate is the only thing that
  // can fail.
  const auto s = site("solr.scheme = https\n" + credentials());
  s->write_config("secret", std::string(kPassword) + "\n", 0600);
  const ProcessResult del = testing_support::run_with_config(
      s->config_dir(), {"delete", "-y", s->data("obs")});
  EXPECT_EQ(del.status, 1);
  EXPECT_THAT(del.err, HasSubstr(fmt::format(
                           "Error: error in request to Solr: error sending request for url "
                           "(https://127.0.0.1:{}/solr/files/select?",
                           server_->port())));
  EXPECT_THAT(del.err, HasSubstr("): SSL certificate problem: self-signed certificate\n"));
  expect_no_secret(del);
}

// Mistakes of the scheme and the certificates each get a line that says
// what to change; credentials over plain http are warned about.
TEST_F(SecureSolr, SchemeAndCertificateMistakesSayWhatToChange) {
  const auto untrusted = site("solr.scheme = https\n");
  ProcessResult r = testing_support::run_with_config(untrusted->config_dir(),
                                                    {"delete", "-y", untrusted->data("obs")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("SSL certificate problem"));
  EXPECT_THAT(r.err, HasSubstr("\nThe server's certificate does not verify: name the certificate "
                               "of its authority in solr.ca_file\n"));

  // Without tls() no scheme is set, and the warning expected below shows that this means http,
  // spoken here to a server that expects https.
  const auto plain = site(credentials());
  plain->write_config("secret", std::string(kPassword) + "\n", 0600);
  r = testing_support::run_with_config(plain->config_dir(), {"delete", "-y", plain->data("obs")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("\nThe server may speak https: set solr.scheme = https\n")) << r.err;
  EXPECT_THAT(r.out, HasSubstr("WARN tesmo_ingest::config: solr.username is set but solr.scheme is "
                               "http: the credentials travel unencrypted"))
      << r.out;
  expect_no_secret(r);
}

TEST_F(SecureSolr, PasswordFileOthersCanReadIsRefused) {
  const auto s = site(tls(credentials()));
  // Mode 0640 differs from the accepted 0600 only in the group's read bit, which is enough for a
  // refusal.
  const std::string secret = s->write_config("secret", std::string(kPassword) + "\n", 0640);
  // The server may have counted requests of other tests, so the check is that the number stays the
  // same, not that it is zero.
  const uint64_t before = server_->requests("files");
  const ProcessResult ingest = s->ingest();
  EXPECT_EQ(ingest.status, 1);
  // Compares the first line only, newline included. Without any newline, npos + 1 wraps to 0 and
  // the empty string fails the comparison.
  EXPECT_EQ(ingest.err.substr(0, ingest.err.find('\n') + 1),
            "Error: tesmo config solr.password_file value is invalid: " + secret +
                " is accessible to others (mode 0640); allow its owner only, e.g. with chmod 600\n");
  EXPECT_EQ(server_->requests("files"), before);
}

}  // namespace
