#include "tesmo_ingest/config.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <tesmo/index/cores.h>
#include <tesmo/layout/config_builder.h>
#include <base/log.h>
#include <base/path.h>
#include <base/os_error.h>
#include <base/text.h>

#include "tesmo_ingest/ini.h"
#include "tesmo_ingest/utf8_file.h"
#include "log_targets.h"

namespace tesmo_ingest::config {

namespace {

constexpr std::string_view kSection = "orbalis";

AppError error(std::string message) { return AppError{std::move(message), {}}; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string shown(const std::string& path) { return text::lossy_utf8(path); }

std::string read_error(const std::string& path, int errnum) {
  return ReadError{ReadError::Kind::Read, tesmo::os_error_message(errnum)}.describe(path);
}

// A file that a key names, open for reading: only a regular file, which
// open_regular_file checks without ever blocking.
tl::expected<File, std::string> open_file(const std::string& path) {
  auto fd = open_regular_file(path);
  if (!fd) return tl::unexpected(fd.error().describe(path));
  File file(::fdopen(fd->get(), "rb"));
  if (!file) return tl::unexpected(read_error(path, errno));
  fd->release();  // the stream owns it now
  return file;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four decimal octets of at most 255, without leading zeros (which URL
// parsers read as octal).
bool is_dotted_quad(std::string_view text) {
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && is_digit(text[digits])) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text.front() == '0')) return false;
    text.remove_prefix(digits);
  }
  return text.empty();
}

// Labels of ASCII letters, digits, "-" and "_" between single dots. A name
// whose last label is a number (all digits, or "0x" and hex digits) is read
// by URL parsers as an IPv4 address ("10" is 0.0.0.10), so it must then be
// a whole dotted quad.
bool is_host_name(std::string_view text) {
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (i == label_start) return false;
      label_start = i + 1;
      continue;
    }
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !is_digit(c) && c != '-' && c != '_') return false;
  }
  const std::string_view last = text.substr(text.rfind('.') + 1);
  const bool decimal = std::all_of(last.begin(), last.end(), is_digit);
  const bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
                   std::all_of(last.begin() + 2, last.end(), is_hex_digit);
  return (decimal || hex) ? is_dotted_quad(text) : true;
}

// An IPv6 address without a zone identifier.
bool is_ipv6(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// A decimal number up to `max`, with an optional leading "+", digit by
// digit, so that the first problem from the left is the one named ("99999x"
// is too large before it has an invalid digit).
tl::expected<uint32_t, std::string> parse_decimal(std::string_view text, uint32_t max) {
  if (text.empty()) return tl::unexpected(std::string("cannot parse integer from empty string"));
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string("invalid digit found in string"));
  }
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return tl::unexpected(std::string("invalid digit found in string"));
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > max) return tl::unexpected(std::string("number too large to fit in target type"));
  }
  return value;
}

// Whole seconds from 1 to `max`, written as a port is.
tl::expected<std::chrono::seconds, std::string> parse_seconds(std::string_view text, uint32_t max) {
  auto value = parse_decimal(text, max);
  if (!value) return tl::unexpected(std::move(value.error()));
  if (*value == 0) return tl::unexpected(std::string("number would be zero for non-zero type"));
  return std::chrono::seconds(*value);
}

tl::expected<void, std::string> apply_host(std::string_view value, const std::string&,
                                           SiteConfig& site) {
  // The value itself is the reason: it is what the user has to look at.
  if (!is_valid_host(value)) return tl::unexpected(text::lossy_utf8(value));
  site.solr.host = std::string(value);
  return {};
}

// The characters Solr allows in a core name, not beginning with "-". The
// name becomes a segment of every request's path, so a "/", "?", "#" or "%"
// would send requests elsewhere, as would "." and "..", which URL parsers
// resolve as the segments of that name; no core is made of dots alone.
bool is_core_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.find_first_not_of('.') == std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || is_digit(c) || c == '.' || c == '_' || c == '-';
  });
}

tl::expected<void, std::string> apply_core(std::string_view value, const std::string&,
                                           SiteConfig& site) {
  // Every file document would also land in the core of the newest versions,
  // and removals meant for the files core would act on it.
  if (value == tesmo::index::kLatestCore) {
    return tl::unexpected(fmt::format("{} is the core of the newest versions", tesmo::index::kLatestCore));
  }
  if (!is_core_name(value)) {
    return tl::unexpected(fmt::format("{} is not a Solr core name", text::debug_quoted(value)));
  }
  site.solr.core = std::string(value);
  return {};
}

tl::expected<void, std::string> apply_port(std::string_view value, const std::string&,
                                           SiteConfig& site) {
  auto port = parse_port(value);
  if (!port) return tl::unexpected(std::move(port.error()));
  if (*port == 0) return tl::unexpected(std::string("port 0 cannot be connected to"));
  site.solr.port = *port;
  return {};
}

// Both timeout keys: the seconds go to the timeout `Field`.
template <std::chrono::seconds tesmo::solr::Timeouts::*Field>
tl::expected<void, std::string> apply_timeout(std::string_view value, const std::string&,
                                              SiteConfig& site) {
  auto timeout = parse_timeout(value);
  if (!timeout) return tl::unexpected(std::move(timeout.error()));
  site.solr.timeouts.*Field = *timeout;
  return {};
}

tl::expected<void, std::string> apply_scheme(std::string_view value, const std::string&,
                                             SiteConfig& site) {
  if (value != "http" && value != "https") {
    return tl::unexpected(
        fmt::format("unknown scheme \"{}\", expected http or https", text::lossy_utf8(value)));
  }
  site.solr.scheme = std::string(value);
  return {};
}

tl::expected<void, std::string> apply_username(std::string_view value, const std::string&,
                                               SiteConfig& site) {
  // Basic Authentication sends "user:password"; a colon in the user name
  // would move the boundary.
  if (value.find(':') != std::string_view::npos) {
    return tl::unexpected(std::string("a user name cannot contain \":\""));
  }
  site.solr.username = std::string(value);
  return {};
}

// The password is the first line of a file that only its owner may access:
// the permissions are checked on the opened file before anything is read.
tl::expected<void, std::string> apply_password_file(std::string_view value,
                                                    const std::string& dir, SiteConfig& site) {
  const std::string path = tesmo::path::join(dir, value);
  auto file = open_file(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  struct stat info {};
  if (fstat(fileno(file->get()), &info) != 0) return tl::unexpected(read_error(path, errno));
  if ((info.st_mode & 077) != 0) {
    return tl::unexpected(fmt::format(
        "{} is accessible to others (mode {:04o}); allow its owner only, e.g. with chmod 600",
        shown(path), info.st_mode & 07777));
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  errno = 0;
  const ssize_t length = getline(&line, &capacity, file->get());
  const int read_errno = errno;
  std::string password;
  if (length > 0) password.assign(line, static_cast<std::size_t>(length));
  std::free(line);
  if (length < 0 && std::ferror(file->get())) return tl::unexpected(read_error(path, read_errno));
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) {
    return tl::unexpected(fmt::format("the password in {} is empty", shown(path)));
  }
  site.solr.password = std::move(password);
  return {};
}

tl::expected<void, std::string> apply_ca_file(std::string_view value, const std::string& dir,
                                              SiteConfig& site) {
  const std::string path = tesmo::path::join(dir, value);
  auto file = open_file(path);
  if (!file) return tl::unexpected(std::move(file.error()));
  // A file that opens but cannot be read (an I/O error) fails here rather
  // than in the TLS library, which opens it again by its path.
  char byte = 0;
  if (std::fread(&byte, 1, 1, file->get()) != 1 && std::ferror(file->get())) {
    return tl::unexpected(read_error(path, errno));
  }
  site.solr.ca_file = path;
  return {};
}

// One entry of solr.other_hosts: "host", "host:port", "[ipv6]" or
// "[ipv6]:port" (a bare IPv6 address, which has several colons, is a host).
tl::expected<tesmo::solr::Node, std::string> parse_other_host(std::string_view entry) {
  const std::string shown_entry = text::lossy_utf8(entry);
  if (entry.empty()) return tl::unexpected(std::string("an entry is empty"));
  std::string_view host = entry;
  std::optional<std::string_view> port_text;
  if (entry.front() == '[') {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) {
      return tl::unexpected(fmt::format("\"{}\" is not a host or host:port", shown_entry));
    }
    host = entry.substr(0, close + 1);
    const std::string_view rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return tl::unexpected(fmt::format("\"{}\" is not a host or host:port", shown_entry));
      }
      port_text = rest.substr(1);
    }
  } else if (const std::size_t colon = entry.find(':');
             colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    host = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
  }
  if (!is_valid_host(host)) {
    return tl::unexpected(fmt::format("\"{}\" is not a host or host:port", shown_entry));
  }
  tesmo::solr::Node other{std::string(host), std::nullopt};
  if (port_text) {
    auto port = parse_port(*port_text);
    if (!port || *port == 0) {
      return tl::unexpected(fmt::format("\"{}\": port must be between 1 and 65535", shown_entry));
    }
    other.port = *port;
  }
  return other;
}

tl::expected<void, std::string> apply_other_hosts(std::string_view value, const std::string&,
                                                  SiteConfig& site) {
  std::vector<tesmo::solr::Node> hosts;
  while (true) {
    const std::size_t comma = value.find(',');
    auto host = parse_other_host(text::trim(value.substr(0, comma)));
    if (!host) return tl::unexpected(std::move(host.error()));
    hosts.push_back(std::move(*host));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  site.solr.other_hosts = std::move(hosts);
  return {};
}

tl::expected<void, std::string> apply_retries(std::string_view value, const std::string&,
                                              SiteConfig& site) {
  auto retries = parse_decimal(value, 10);
  if (!retries) return tl::unexpected(std::move(retries.error()));
  site.solr.retry.retries = *retries;
  return {};
}

tl::expected<void, std::string> apply_retry_wait(std::string_view value, const std::string&,
                                                 SiteConfig& site) {
  auto seconds = parse_seconds(value, 60);
  if (!seconds) return tl::unexpected(std::move(seconds.error()));
  site.solr.retry.first_wait = *seconds;
  return {};
}

tl::expected<void, std::string> apply_stop_grace(std::string_view value, const std::string&,
                                                 SiteConfig& site) {
  auto seconds = parse_seconds(value, 600);
  if (!seconds) return tl::unexpected(std::move(seconds.error()));
  site.solr.stop_grace = *seconds;
  return {};
}

constexpr SiteKey kSiteKeys[] = {
    {"solr.host", "HOST", true, "Host name or address of the Solr server.", &apply_host,
     "solr.host is a host name, an IPv4 address or an IPv6 address alone: the scheme has a key of "
     "its own, solr.scheme, and so has the port, solr.port"},
    {"solr.core", "CORE", true,
     "The Solr core that receives one document per file, by its name (ASCII letters, digits, "
     "\".\", \"_\" and \"-\"); never \"latest\", the core of the newest versions.",
     &apply_core,
     "solr.core is a Solr core name: ASCII letters, digits, \".\", \"_\" and \"-\", not beginning "
     "with \"-\" and not made of dots alone; never \"latest\""},
    {"solr.port", "PORT", false, "TCP port of the Solr server; 8983 when absent.", &apply_port,
     "solr.port is a TCP port from 1 to 65535; 8983 when the key is absent"},
    {"solr.connect_timeout", "SECONDS", false,
     "Seconds (1 to 86400) a connection to Solr may take; 30 when absent.",
     &apply_timeout<&tesmo::solr::Timeouts::connect>,
     "solr.connect_timeout is whole seconds from 1 to 86400"},
    {"solr.timeout", "SECONDS", false,
     "Seconds (1 to 86400) a request may go without a byte sent or received; 300 when absent. "
     "The time Solr takes for a commit, when it sends nothing, counts against it.",
     &apply_timeout<&tesmo::solr::Timeouts::idle>, "solr.timeout is whole seconds from 1 to 86400"},
    {"solr.scheme", "SCHEME", false,
     "http or https; http when absent. Over https the server's certificate and host name are "
     "always verified.",
     &apply_scheme},
    {"solr.username", "USER", false,
     "User name for Solr's Basic Authentication; needs solr.password_file. It cannot contain "
     "\":\".",
     &apply_username},
    {"solr.password_file", "FILE", false,
     "File whose first line is the password for Basic Authentication; needs solr.username. "
     "Only its owner may have access to it (for example mode 600).",
     &apply_password_file},
    {"solr.ca_file", "FILE", false,
     "PEM file of the certificates to trust for https; the system's certificate store when "
     "absent.",
     &apply_ca_file},
    {"solr.other_hosts", "HOSTS", false,
     "Further Solr nodes that serve the same index (one SolrCloud collection, or one Solr "
     "behind several names), comma-separated: host, host:port or [ipv6]:port; a port defaults "
     "to solr.port. Requests go to solr.host first; a node that is down, times out or answers "
     "502, 503 or 504 is passed over for 30 seconds.",
     &apply_other_hosts,
     "solr.other_hosts is a comma-separated list of host, host:port, [ipv6] or [ipv6]:port, each "
     "host as solr.host is and each port from 1 to 65535"},
    {"solr.retries", "COUNT", false,
     "How many times (0 to 10) a request that failed for a reason that may pass (a node down, "
     "a connection dropped, a timeout, 502, 503 or 504) is sent again, on the next node where "
     "there is one; 4 when absent. A request that timed out is sent again only to another "
     "node.",
     &apply_retries, "solr.retries is a whole number from 0 to 10"},
    {"solr.retry_wait", "SECONDS", false,
     "Seconds (1 to 60) before the first retry on the same node, doubled for each further one "
     "(at most 30, each with up to half as much again at random); 2 when absent.",
     &apply_retry_wait, "solr.retry_wait is whole seconds from 1 to 60"},
    {"solr.stop_grace", "SECONDS", false,
     "Seconds (1 to 600) that an ingest stopped by SIGINT or SIGTERM still waits for its "
     "requests to Solr (and retries a commit once) before it gives them up and exits with its "
     "report; 10 when absent.",
     &apply_stop_grace, "solr.stop_grace is whole seconds from 1 to 600"},
};

}  // namespace

std::span<const SiteKey> site_keys() { return kSiteKeys; }

tl::expected<uint16_t, std::string> parse_port(std::string_view text) {
  auto value = parse_decimal(text, 65535);
  if (!value) return tl::unexpected(std::move(value.error()));
  return static_cast<uint16_t>(*value);
}

tl::expected<std::chrono::seconds, std::string> parse_timeout(std::string_view text) {
  return parse_seconds(text, kMaxTimeoutSeconds);
}

bool is_valid_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return is_ipv6(host.substr(1, host.size() - 2));
  }
  return is_host_name(host) || is_ipv6(host);
}

namespace {

// "{path}, line {n}" with a one-based line, for messages and error locations.
std::string at_line(const std::string& path, std::size_t zero_based_line) {
  return fmt::format("{}, line {}", shown(path), zero_based_line + 1);
}

// The mistakes that reading "orbalis.conf" does not refuse but that change
// what a run does: a misspelt solr.* key of [orbalis] (other keys there
// belong to the site's other tools), a key given twice there, a [tesmo]
// section (which is not read), and a dataset table, which belongs in
// drs_config.toml.
void warn_about_site(const ini::Ini& ini, const std::string& path) {
  std::vector<std::pair<std::size_t, std::string>> warnings;  // by zero-based line
  std::vector<std::string_view> known;
  for (const SiteKey& key : kSiteKeys) known.emplace_back(key.name);
  for (const auto& [section, keys] : ini.sections()) {
    for (const auto& [key, entry] : keys) {
      if (section == kSection && key.starts_with("solr.") &&
          std::find(known.begin(), known.end(), key) == known.end()) {
        const auto meant = text::nearest(key, known);
        warnings.emplace_back(entry.line,
                              fmt::format("unknown key {} in [{}] is ignored{}", key, kSection,
                                          meant ? fmt::format("; did you mean {}?", *meant) : ""));
      }
    }
    if (section == "tesmo") {
      warnings.emplace_back(ini.section_line(section),
                            fmt::format("section [tesmo] is not read; tesmo-ingest takes its "
                                        "settings from [{}]",
                                        kSection));
    } else if (keys.contains("root_dir") || keys.contains("drs_format")) {
      warnings.emplace_back(ini.section_line(section),
                            fmt::format("section [{}] looks like a dataset, which is read from "
                                        "drs_config.toml only",
                                        section));
    }
  }
  for (const ini::Ini::Repeat& repeat : ini.repeats()) {
    if (repeat.section != kSection) continue;
    warnings.emplace_back(repeat.line, fmt::format("{} is given again (first on line {}); the "
                                                   "later value is used",
                                                   repeat.key, repeat.first_line + 1));
  }
  std::stable_sort(warnings.begin(), warnings.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [line, text] : warnings) {
    TESMO_LOG(tesmo::log::Level::Warn, kConfigTarget, "{}: {}", at_line(path, line), text);
  }
}

// Where a required `key` that [orbalis] lacks may have been meant: a
// section whose name is close to "orbalis", the key in another section (or
// before any header), and keys without the "solr." prefix, or close to the
// key, in [orbalis] or in such a section. One line each.
std::vector<std::string> near_misses(const ini::Ini& ini, std::string_view key) {
  std::vector<std::string> out;
  const std::string_view bare = key.substr(key.find('.') + 1);
  for (const auto& [section, keys] : ini.sections()) {
    const bool ours = section == kSection;
    const bool close = !ours && text::nearest(section, {kSection}).has_value();
    if (close) {
      out.push_back(fmt::format("section [{}] on line {} is not read: did you mean [{}]?",
                                section, ini.section_line(section) + 1, kSection));
    }
    for (const auto& [name, entry] : keys) {
      if (name == key && !ours) {
        out.push_back(fmt::format("{} on line {} is not read: it lies {}, not in [{}]", name,
                                  entry.line + 1,
                                  section == "default" ? std::string("before any section")
                                                       : fmt::format("in [{}]", section),
                                  kSection));
      } else if ((ours || close) && name != key && !(ours && name.starts_with("solr.")) &&
                 (name == bare || text::nearest(name, {key}) || text::nearest(name, {bare}))) {
        out.push_back(
            fmt::format("{} on line {} is not read: did you mean {}?", name, entry.line + 1, key));
      }
    }
  }
  return out;
}

}  // namespace

tl::expected<SiteConfig, AppError> config(const std::string& dir) {
  const std::string path = tesmo::path::join(dir, "orbalis.conf");
  TESMO_LOG(tesmo::log::Level::Debug, kConfigTarget, "loading tesmo config from {}",
            text::lossy_utf8(path));
  auto ini = ini::load(path);
  if (!ini) {
    AppError failed = error(ini.error());
    // An error of reading names the file already; one of its lines does not.
    if (ini.error().starts_with("line ")) failed.location = shown(path);
    return tl::unexpected(std::move(failed));
  }
  warn_about_site(*ini, path);

  const auto located = [&](std::string message, std::optional<std::string_view> key) {
    AppError failed = error(std::move(message));
    const ini::Ini::Entry* entry = key ? ini->entry(kSection, *key) : nullptr;
    failed.location = entry != nullptr ? at_line(path, entry->line) : shown(path);
    return tl::unexpected(std::move(failed));
  };
  SiteConfig result;
  for (const SiteKey& key : kSiteKeys) {
    auto value = ini->get(kSection, key.name);
    if (!value) {
      if (key.required) {
        auto missing =
            located(fmt::format("tesmo config missing required {}", key.name), std::nullopt);
        missing.value().advice = near_misses(*ini, key.name);
        return missing;
      }
      continue;
    }
    if (auto applied = key.apply(*value, dir, result); !applied) {
      auto refused =
          located(fmt::format("tesmo config {} value is invalid: {}", key.name, applied.error()),
                  key.name);
      refused.value().hint = std::string(key.hint);
      return refused;
    }
  }
  if (result.solr.username && !result.solr.password) {
    return located("tesmo config solr.username is set without solr.password_file", "solr.username");
  }
  if (result.solr.password && !result.solr.username) {
    return located("tesmo config solr.password_file is set without solr.username",
                   "solr.password_file");
  }
  return result;
}

tl::expected<tesmo::layout::Config, AppError> drs_config(const std::string& dir) {
  const std::string path = tesmo::path::join(dir, "drs_config.toml");
  TESMO_LOG(tesmo::log::Level::Debug, kConfigTarget, "loading drs config from {}",
            text::lossy_utf8(path));
  // The system's message alone, then the file on a line of its own; a file
  // that is not regular is named by its message.
  auto content = read_utf8_file(path);
  if (!content) {
    if (content.error().kind == ReadError::Kind::NotRegular) {
      return tl::unexpected(error(content.error().describe(path)));
    }
    AppError failed = error(content.error().message);
    failed.location = shown(path);
    return tl::unexpected(std::move(failed));
  }
  std::vector<tesmo::layout::ConfigBuilder::Warning> warnings;
  auto builder = tesmo::layout::ConfigBuilder::from_toml(*content, &warnings);
  for (const auto& warning : warnings) {
    TESMO_LOG(tesmo::log::Level::Warn, kConfigTarget, "{}, line {}: {}", shown(path), warning.line,
              warning.text);
  }
  if (!builder) {
    AppError failed = error(builder.error());
    failed.location = shown(path);
    // The reader's message begins "TOML parse error at line {n}, ...".
    constexpr std::string_view kAtLine = "TOML parse error at line ";
    if (std::string_view(builder.error()).starts_with(kAtLine)) {
      const std::string_view rest = std::string_view(builder.error()).substr(kAtLine.size());
      failed.location += ", line " + std::string(rest.substr(0, rest.find(',')));
    }
    return tl::unexpected(std::move(failed));
  }
  auto built = std::move(*builder).build();
  if (!built) {
    AppError cause{built.error().message(), built.error().sources(), {}};
    AppError failed = cause.context("error building DRS config");
    failed.location = shown(path);
    return tl::unexpected(std::move(failed));
  }
  return std::move(*built);
}

}  // namespace tesmo_ingest::config
