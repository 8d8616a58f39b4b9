// The texts of Solr errors and of HTTP status codes.

#include <gtest/gtest.h>

#include "solr/solr.h"

namespace tesmo::solr {
namespace {

// Pins the wording of status texts and error messages by exact comparison, so any change to a
// phrase, separator or line break fails here. The second test relies on the same status wording,
// as two of its error kinds embed it.
TEST(StatusText, ReasonPhrases) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(204), "204 No Content");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(308), "308 Permanent Redirect");
  EXPECT_EQ(status_text(511), "511 Network Authentication Required");
  // A code without a known phrase keeps its number, even inside a valid class such as 2xx.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(SolrErrorText, Messages) {
  const SolrError failed = SolrError::RequestFailed{"connection refused"};
  EXPECT_EQ(failed.message(), "error in request to Solr: connection refused");

  const SolrError url = SolrError::ParseUrlError{"empty host"};
  EXPECT_EQ(url.message(), "invalid url: empty host");

  // The line break after the status stays even when the body is empty.
  const SolrError no_content = SolrError::ResponseNotOk{204, ""};
  EXPECT_EQ(no_content.message(), "Solr returned non-ok status: 204 No Content\n");
  const SolrError not_ok = SolrError::ResponseNotOk{500, "broken \"index\""};
  EXPECT_EQ(not_ok.message(), "Solr returned non-ok status: 500 Internal Server Error\nbroken \"index\"");

  // This kind carries just the status, so no line break or body follows.
  const SolrError denied = SolrError::AccessDenied{403};
  EXPECT_EQ(denied.message(), "Solr returned non-ok status: 403 Forbidden");
}

}  // namespace
}  // namespace tesmo::solr
