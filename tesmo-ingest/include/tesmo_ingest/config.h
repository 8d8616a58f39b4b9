#pragma once
// The two configuration files of a run: "orbalis.conf" and "drs_config.toml".

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tesmo/drs/dataset.h>

#include "tesmo_ingest/error.h"

namespace tesmo_ingest::config {

struct SolrConfig {
  std::string host;
  std::string core;
  std::optional<uint16_t> port;
};

/// The site configuration read from "orbalis.conf".
struct Config {
  SolrConfig solr;
};

/// Reads "{dir}/orbalis.conf": "solr.host" and "solr.core" (required) and
/// "solr.port" (optional) in the section "orbalis", checked in that order.
tl::expected<Config, AppError> config(const std::string& dir);
/// Reads and validates "{dir}/drs_config.toml".
tl::expected<tesmo::drs::Config, AppError> drs_config(const std::string& dir);

/// An unsigned 16-bit decimal number, with an optional leading "+". Errors:
/// "cannot parse integer from empty string", "invalid digit found in string",
/// "number too large to fit in target type".
tl::expected<uint16_t, std::string> parse_port(std::string_view text);

}  // namespace tesmo_ingest::config
