#pragma once
// Starts the bundled Solr-compatible test server on a free loopback port for
// the lifetime of the object.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct SolrServerOptions {
  std::vector<std::string> cores = {"files", "latest"};
  /// Catch-all default search field (like Solr's "_text_"); none when absent.
  std::optional<std::string> default_field;
  /// Log each request line to standard error.
  bool log_requests = false;
};

class SolrServer {
 public:
  explicit SolrServer(SolrServerOptions options = {});
  ~SolrServer();
  SolrServer(const SolrServer&) = delete;
  SolrServer& operator=(const SolrServer&) = delete;

  uint16_t port() const { return port_; }
  /// "127.0.0.1"
  std::string host() const { return "127.0.0.1"; }

  /// The "file" values of every document in `core`, sorted.
  std::vector<std::string> files(const std::string& core) const;

 private:
  uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace testing_support
