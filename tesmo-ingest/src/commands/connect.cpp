/*
 * Turns the Solr settings of the configuration into client options, with the two stop tokens of
 * the caller, and creates the client from them. An error from the creation goes back unchanged.
 */
#include "tesmo_ingest/commands.h"

#include <base/log.h>

#include "log_targets.h"

namespace tesmo_ingest::commands {

tl::expected<tesmo::solr::Solr, tesmo::solr::SolrError> connect(const config::SolrConfig& solr,
                                                                std::stop_token stop,
                                                                std::stop_token abandon) {
  tesmo::solr::ClientOptions options;
  options.stop = std::move(stop);
  options.abandon = std::move(abandon);
  // Both are needed: with only one of them set, options.credentials stays unset and the warning
  // below is skipped too.
  if (solr.username && solr.password) {
    options.credentials = tesmo::solr::ClientOptions::Credentials{*solr.username, *solr.password};
    // This only warns; the client is still created with the credentials.
    if (solr.scheme != "https") {
      TESMO_LOG(tesmo::log::Level::Warn, kConfigTarget,
                "solr.username is set but solr.scheme is http: the credentials travel "
                "unencrypted; set solr.scheme = https where the server speaks it");
    }
  }
  options.ca_file = solr.ca_file;
  options.timeouts = solr.timeouts;
  options.retry = solr.retry;
  options.other_nodes = solr.other_hosts;
  return tesmo::solr::Solr::create(solr.host, solr.port, solr.scheme, options);
}

}  // namespace tesmo_ingest::commands
