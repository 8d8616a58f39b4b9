#pragma once
// The two configuration files of a run: "orbalis.conf" and "drs_config.toml".

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include <tesmo/layout/dataset.h>
#include <solr/solr.h>

#include "tesmo_ingest/error.h"

namespace tesmo_ingest::config {

struct SolrConfig {
  std::string host;
  std::string core;
  std::optional<uint16_t> port;
  std::string scheme = "http";  // "http" or "https"
  /// Basic Authentication: both present or both absent. The password is the
  /// first line of "solr.password_file"; it is never logged or shown.
  std::optional<std::string> username;
  std::optional<std::string> password;
  /// PEM bundle of the certificates to trust, as a path the process can open;
  /// absent: the system's store.
  std::optional<std::string> ca_file;
  /// "solr.connect_timeout" and "solr.timeout"; 30 and 300 seconds when absent.
  tesmo::solr::Timeouts timeouts;
  /// "solr.other_hosts": further nodes of the same index, in order; a node
  /// without a port of its own takes solr.port (or 8983).
  std::vector<tesmo::solr::Node> other_hosts;
  /// "solr.retries" and "solr.retry_wait".
  tesmo::solr::RetryPolicy retry;
  /// "solr.stop_grace": how long an interrupted ingest still waits for its
  /// requests. Well under the 30 s a batch system such as Slurm allows
  /// between SIGTERM and SIGKILL by default.
  std::chrono::seconds stop_grace{10};
};

/// The site configuration read from "orbalis.conf".
struct SiteConfig {
  SolrConfig solr;
};

/// One key of the section "orbalis". The reader checks the keys in the order
/// of `site_keys()`, and the manual page describes them from the same table.
struct SiteKey {
  std::string_view name;        // "solr.host"
  std::string_view value_name;  // "HOST": what the value is, for the manual page
  bool required = false;
  std::string_view help;  // what the key means, for the manual page
  /// Checks `value` and stores it into `site`; relative paths are taken from
  /// `dir`. The error is the reason shown after "tesmo config {name} value
  /// is invalid: ".
  tl::expected<void, std::string> (*apply)(std::string_view value, const std::string& dir,
                                           SiteConfig& site) = nullptr;
  /// What a valid value is, shown on a line after a refused one
  /// ("solr.port is a TCP port from 1 to 65535"); empty where the reason
  /// says it already.
  std::string_view hint;
};

/// Every key of the section "orbalis", in the order they are checked.
std::span<const SiteKey> site_keys();

/// Reads "{dir}/orbalis.conf": the keys of `site_keys()` in the section
/// "orbalis", checked in that order, then that "solr.username" and
/// "solr.password_file" are given together.
tl::expected<SiteConfig, AppError> config(const std::string& dir);
/// Reads and validates "{dir}/drs_config.toml".
tl::expected<tesmo::layout::Config, AppError> drs_config(const std::string& dir);

/// An unsigned 16-bit decimal number, with an optional leading "+". Errors:
/// "cannot parse integer from empty string", "invalid digit found in string",
/// "number too large to fit in target type".
tl::expected<uint16_t, std::string> parse_port(std::string_view text);

/// The largest timeout, one day.
inline constexpr uint32_t kMaxTimeoutSeconds = 86400;

/// Whole seconds from 1 to kMaxTimeoutSeconds, written as a port is. Errors:
/// those of parse_port, and "number would be zero for non-zero type" for 0.
tl::expected<std::chrono::seconds, std::string> parse_timeout(std::string_view text);

/// A host name (labels of ASCII letters, digits, "-" and "_" between single
/// dots; a name whose last label is a number must be a dotted-quad IPv4
/// address), an IPv4 address of four decimal octets, or an IPv6 address,
/// bare or in brackets, without a zone. Nothing else: no scheme, user, port,
/// path or white space.
bool is_valid_host(std::string_view host);

}  // namespace tesmo_ingest::config
