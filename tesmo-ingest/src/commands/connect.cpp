#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

tl::expected<tesmo::solr::Solr, tesmo::solr::SolrError> connect(const config::SolrConfig& solr) {
  tesmo::solr::ClientOptions options;
  if (solr.username && solr.password) {
    options.credentials = tesmo::solr::ClientOptions::Credentials{*solr.username, *solr.password};
  }
  options.ca_file = solr.ca_file;
  options.timeouts = solr.timeouts;
  return tesmo::solr::Solr::create(solr.host, solr.port, solr.scheme, options);
}

}  // namespace tesmo_ingest::commands
