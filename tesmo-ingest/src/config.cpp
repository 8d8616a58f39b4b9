#include "tesmo_ingest/config.h"

#include <fmt/format.h>

#include <filesystem>

#include <tesmo/drs/config_builder.h>
#include <tesmo/log.h>

#include "tesmo_ingest/ini.h"
#include "tesmo_ingest/text.h"

namespace tesmo_ingest::config {

namespace {

constexpr const char* kTarget = "tesmo_ingest::config";
constexpr std::string_view kSection = "orbalis";

std::string join(const std::string& dir, std::string_view file) {
  return (std::filesystem::path(dir) / file).string();
}

AppError error(std::string message) { return AppError{std::move(message), {}}; }

}  // namespace

tl::expected<uint16_t, std::string> parse_port(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string("cannot parse integer from empty string"));
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string("invalid digit found in string"));
  }
  // Digit by digit, so that the first problem from the left is the one named
  // ("99999x" is too large before it has an invalid digit).
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return tl::unexpected(std::string("invalid digit found in string"));
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return tl::unexpected(std::string("number too large to fit in target type"));
  }
  return static_cast<uint16_t>(value);
}

tl::expected<Config, AppError> config(const std::string& dir) {
  const std::string path = join(dir, "orbalis.conf");
  TESMO_LOG(tesmo::log::Level::Debug, kTarget, "loading tesmo config from {}",
            text::lossy_utf8(path));
  auto ini = ini::load(path);
  if (!ini) return tl::unexpected(error(ini.error()));

  Config result;
  auto host = ini->get(kSection, "solr.host");
  if (!host) return tl::unexpected(error("tesmo config missing required solr.host"));
  auto core = ini->get(kSection, "solr.core");
  if (!core) return tl::unexpected(error("tesmo config missing required solr.core"));
  result.solr.host = std::move(*host);
  result.solr.core = std::move(*core);
  if (auto port = ini->get(kSection, "solr.port")) {
    auto parsed = parse_port(*port);
    if (!parsed) {
      return tl::unexpected(error("tesmo config solr.port value is invalid: " + parsed.error()));
    }
    result.solr.port = *parsed;
  }
  return result;
}

tl::expected<tesmo::drs::Config, AppError> drs_config(const std::string& dir) {
  const std::string path = join(dir, "drs_config.toml");
  TESMO_LOG(tesmo::log::Level::Debug, kTarget, "loading drs config from {}",
            text::lossy_utf8(path));
  // The system's message alone: the path is not part of it.
  auto content = text::read_utf8_file(path);
  if (!content) return tl::unexpected(error(content.error().message));

  auto builder = tesmo::drs::ConfigBuilder::from_toml(*content);
  if (!builder) return tl::unexpected(error(builder.error()));
  auto built = std::move(*builder).build();
  if (!built) {
    AppError cause{built.error().message(), built.error().sources()};
    return tl::unexpected(cause.context("error building DRS config"));
  }
  return std::move(*built);
}

}  // namespace tesmo_ingest::config
