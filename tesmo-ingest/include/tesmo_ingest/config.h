#pragma once
// The two configuration files of a run: "orbalis.conf" and "drs_config.toml".

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>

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

/// Reads "{dir}/orbalis.conf".
tl::expected<Config, AppError> config(const std::string& dir);
/// Reads and validates "{dir}/drs_config.toml".
tl::expected<tesmo::drs::Config, AppError> drs_config(const std::string& dir);

}  // namespace tesmo_ingest::config
