#include "tesmo_ingest/config.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include <base/log.h>

#include "temp_dir.h"
#include "tesmo_ingest/error.h"

namespace tesmo_ingest::config {
namespace {

using testing_support::TempDir;

// The error as rendered without the line that names the file (which
// ErrorsNameTheFileAndTheLine checks), the one that says what a key takes
// (RefusedValuesSayWhatIsAllowed) and the advice (MissingKeyPointsAtNearMisses).
std::string rendered(AppError error) {
  error.location.clear();
  error.hint.clear();
  error.advice.clear();
  return render_error(error);
}

// The rendered error of loading "orbalis.conf" with `content`, or "ok host
// core port" on success.
std::string load_site(const std::string& content) {
  TempDir dir;
  dir.write("orbalis.conf", content);
  auto site = config(dir.path());
  if (!site) return rendered(site.error());
  return "ok " + site->solr.host + " " + site->solr.core + " " +
         (site->solr.port ? std::to_string(*site->solr.port) : "-");
}

TEST(SiteConfig, Loads) {
  const std::pair<const char*, const char*> cases[] = {
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = 8080\n", "ok h c 8080"},
      {"[orbalis]\nsolr.host = h\nsolr.core = c\n", "ok h c -"},
      {"[ORBALIS]\nSOLR.HOST = h\nSolr.Core: c\n", "ok h c -"},
      {"[orbalis]\nsolr.host = h # comment\nsolr.core = c\n", "ok h c -"},
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = +65535\n", "ok h c 65535"},
      // A byte-order mark before the first section header is no part of it.
      {"\xEF\xBB\xBF[orbalis]\nsolr.host = h\nsolr.core = c\n", "ok h c -"},
      // Only the exact name of the latest core is refused.
      {"[orbalis]\nsolr.host = h\nsolr.core = Latest\n", "ok h Latest -"},
      // Other sections and keys are ignored.
      {"[other]\nsolr.host = x\n[orbalis]\nsolr.host = h\nsolr.core = c\nextra = 1\n", "ok h c -"},
  };
  for (const auto& [content, expected] : cases) {
    EXPECT_EQ(load_site(content), expected) << content;
  }
}

TEST(SiteConfig, Errors) {
  const std::string invalid = "Error: tesmo config solr.port value is invalid: ";
  const std::pair<const char*, std::string> cases[] = {
      // Port 0 can never be connected to.
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = 0\n",
       invalid + "port 0 cannot be connected to\n"},
      {"[orbalis]\nsolr.host\nsolr.core = c\n",
       "Error: tesmo config missing required solr.host\n"},
      {"solr.host = h\nsolr.core = c\n[orbalis]\n",
       "Error: tesmo config missing required solr.host\n"},
      {"[orbalis]\nsolr.host = h\n", "Error: tesmo config missing required solr.core\n"},
      // Host is checked first, then core, then port.
      {"[orbalis]\nsolr.port = x\n", "Error: tesmo config missing required solr.host\n"},
      {"[orbalis]\nsolr.host = h\nsolr.port = x\n",
       "Error: tesmo config missing required solr.core\n"},
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port =\n",
       invalid + "cannot parse integer from empty string\n"},
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = 70000\n",
       invalid + "number too large to fit in target type\n"},
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = -1\n",
       invalid + "invalid digit found in string\n"},
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = 80 80\n",
       invalid + "invalid digit found in string\n"},
      {"[orbalis]\nsolr.host = h\nsolr.core = latest\nsolr.port = x\n",
       "Error: tesmo config solr.core value is invalid: latest is the core of the newest "
       "versions\n"},
      // Only a mark at the very start is dropped.
      {"\n\xEF\xBB\xBF[orbalis]\nsolr.host = h\nsolr.core = c\n",
       "Error: tesmo config missing required solr.host\n"},
      {"[orbalis\n",
       "Error: line 0: Found opening bracket for section name but no closing bracket\n"},
  };
  for (const auto& [content, expected] : cases) {
    EXPECT_EQ(load_site(content), expected) << content;
  }
}

// A required key that [orbalis] lacks: a section whose name is close to it,
// the key in another section or before any header, and keys in [orbalis]
// that lack the "solr." prefix or are close to the key are pointed out;
// other tools' keys and sections are not.
TEST(SiteConfig, MissingKeyPointsAtNearMisses) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"[orbalis]\nhost = h\nsolr.core = c\n",
       {"host on line 2 is not read: did you mean solr.host?"}},
      {"[orbalis]\nsolr_host = h\nsolr.core = c\n",
       {"solr_host on line 2 is not read: did you mean solr.host?"}},
      {"[orbalis]\nsolr.host = h\ncores = c\n",
       {"cores on line 3 is not read: did you mean solr.core?"}},
      {"[orbails]\nsolr.host = h\nsolr.core = c\n",
       {"section [orbails] on line 1 is not read: did you mean [orbalis]?",
        "solr.host on line 2 is not read: it lies in [orbails], not in [orbalis]"}},
      {"solr.host = h\n[orbalis]\nsolr.core = c\n",
       {"solr.host on line 1 is not read: it lies before any section, not in [orbalis]"}},
      // A misspelt solr.* key is warned about as it is read; names of
      // other tools, far from the keys, are theirs.
      {"[orbalis]\nsolr.hots = h\nsolr.core = c\n", {}},
      {"[orbalis]\narchive_root = /data\nsolr.core = c\n[thredds]\nhost = t\n", {}},
  };
  for (const auto& [content, expected] : cases) {
    TempDir dir;
    dir.write("orbalis.conf", content);
    auto site = config(dir.path());
    ASSERT_FALSE(site) << content;
    EXPECT_EQ(site.error().advice, expected) << content;
  }
}

// solr.other_hosts: host, host:port, [ipv6] or [ipv6]:port, white space
// around the commas allowed; each entry checked as solr.host is; and the
// retry keys with their ranges.
TEST(SiteConfig, OtherHostsAndRetries) {
  const auto load = [](const std::string& extra) {
    TempDir dir;
    dir.write("orbalis.conf", "[orbalis]\nsolr.host = h\nsolr.core = c\n" + extra);
    auto site = config(dir.path());
    if (!site) return rendered(site.error());
    std::string out = fmt::format("retries={} wait={}", site->solr.retry.retries,
                                  site->solr.retry.first_wait.count());
    for (const auto& other : site->solr.other_hosts) {
      out += " " + other.host + ":" + (other.port ? std::to_string(*other.port) : "-");
    }
    return out;
  };
  const std::string invalid = "Error: tesmo config solr.other_hosts value is invalid: ";
  const std::pair<std::string, std::string> cases[] = {
      {"", "retries=4 wait=2"},
      {"solr.other_hosts = solr2, solr3:8984 ,[::1]:8985,[fe80::1], ::1\n",
       "retries=4 wait=2 solr2:- solr3:8984 [::1]:8985 [fe80::1]:- ::1:-"},
      {"solr.other_hosts = solr2,,solr3\n", invalid + "an entry is empty\n"},
      {"solr.other_hosts = solr2:0\n", invalid + "\"solr2:0\": port must be between 1 and 65535\n"},
      {"solr.other_hosts = solr2:x\n", invalid + "\"solr2:x\": port must be between 1 and 65535\n"},
      {"solr.other_hosts = bad_host!\n", invalid + "\"bad_host!\" is not a host or host:port\n"},
      {"solr.other_hosts = [::1\n", invalid + "\"[::1\" is not a host or host:port\n"},
      {"solr.retries = 0\nsolr.retry_wait = 5\n", "retries=0 wait=5"},
      {"solr.retries = 11\n",
       "Error: tesmo config solr.retries value is invalid: number too large to fit in target "
       "type\n"},
      {"solr.retry_wait = 0\n",
       "Error: tesmo config solr.retry_wait value is invalid: number would be zero for non-zero "
       "type\n"},
  };
  for (const auto& [extra, expected] : cases) {
    const std::string got = load(extra);
    // Errors name the file on a line of their own after the message.
    EXPECT_EQ(got.substr(0, got.find("  in ")), expected) << extra;
  }
}

TEST(SiteConfig, PortReasons) {
  const std::pair<const char*, const char*> failures[] = {
      {"", "cannot parse integer from empty string"},
      {"+", "invalid digit found in string"},
      {"-0", "invalid digit found in string"},
      {"1x", "invalid digit found in string"},
      {"0x10", "invalid digit found in string"},
      {"65536", "number too large to fit in target type"},
      // Read from the left: the number is too large before the bad digit.
      {"99999x", "number too large to fit in target type"},
  };
  for (const auto& [text, reason] : failures) {
    auto port = parse_port(text);
    ASSERT_FALSE(port) << text;
    EXPECT_EQ(port.error(), reason) << text;
  }
  EXPECT_EQ(parse_port("+80"), 80);
  EXPECT_EQ(parse_port("00065535"), 65535);
}

// Loads "orbalis.conf" with the keys host, core and `extra` from a directory
// that also holds the files of `files` (name, content, mode). The result is
// the rendered error, or "scheme user=.. password=.. ca=.." with the paths
// relative to the directory.
std::string load_security(const std::string& extra,
                          const std::vector<std::tuple<std::string, std::string, mode_t>>& files = {}) {
  TempDir dir;
  dir.write("orbalis.conf", "[orbalis]\nsolr.host = h\nsolr.core = c\n" + extra);
  for (const auto& [name, content, mode] : files) {
    if (S_ISFIFO(mode)) {
      ::mkfifo(dir.sub(name).c_str(), mode & 0777);  // a FIFO that nobody writes to
    } else {
      ::chmod(dir.write(name, content).c_str(), mode);
    }
  }
  auto site = config(dir.path());
  if (!site) {
    std::string text = rendered(site.error());
    for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;) {
      text.replace(at, dir.path().size(), "DIR");
    }
    return text;
  }
  std::string ca = site->solr.ca_file.value_or("-");
  if (ca.starts_with(dir.path())) ca = "DIR" + ca.substr(dir.path().size());
  return fmt::format("{} user={} password={} ca={}", site->solr.scheme,
                     site->solr.username.value_or("-"), site->solr.password.value_or("-"), ca);
}

TEST(SiteConfig, SchemeCredentialsAndCertificates) {
  const std::string auth = "solr.username = ingest\nsolr.password_file = pw\n";
  using Files = std::vector<std::tuple<std::string, std::string, mode_t>>;
  const std::tuple<std::string, Files, std::string> cases[] = {
      {"", {}, "http user=- password=- ca=-"},
      {"solr.scheme = https\n", {}, "https user=- password=- ca=-"},
      // The first line without its line end; relative paths from the
      // configuration directory, absolute ones as they are.
      {auth, {{"pw", "s3cret\r\nsecond line\n", 0600}}, "http user=ingest password=s3cret ca=-"},
      {auth, {{"pw", "no line end", 0400}}, "http user=ingest password=no line end ca=-"},
      {auth, {{"pw", "two\r\r\n", 0600}}, "http user=ingest password=two\r ca=-"},
      {"solr.scheme = https\nsolr.ca_file = certs/ca.pem\n", {{"certs/ca.pem", "PEM", 0644}},
       "https user=- password=- ca=DIR/certs/ca.pem"},
  };
  for (const auto& [extra, files, expected] : cases) {
    EXPECT_EQ(load_security(extra, files), expected) << extra;
  }

  const std::string invalid = "Error: tesmo config ";
  const std::tuple<std::string, Files, std::string> errors[] = {
      {"solr.scheme = ftp\n", {},
       invalid + "solr.scheme value is invalid: unknown scheme \"ftp\", expected http or https\n"},
      {"solr.scheme = HTTPS\n", {},
       invalid + "solr.scheme value is invalid: unknown scheme \"HTTPS\", expected http or https\n"},
      {"solr.username = a:b\nsolr.password_file = pw\n", {{"pw", "x", 0600}},
       invalid + "solr.username value is invalid: a user name cannot contain \":\"\n"},
      {auth, {}, invalid + "solr.password_file value is invalid: couldn't open DIR/pw: No such file "
                           "or directory (os error 2)\n"},
      {auth, {{"pw", "\nsecond", 0600}},
       invalid + "solr.password_file value is invalid: the password in DIR/pw is empty\n"},
      {auth, {{"pw", "", 0600}},
       invalid + "solr.password_file value is invalid: the password in DIR/pw is empty\n"},
      // Any permission for the group or others refuses the file.
      {auth, {{"pw", "s3cret\n", 0644}},
       invalid + "solr.password_file value is invalid: DIR/pw is accessible to others (mode 0644); "
                 "allow its owner only, e.g. with chmod 600\n"},
      {auth, {{"pw", "s3cret\n", 0610}},
       invalid + "solr.password_file value is invalid: DIR/pw is accessible to others (mode 0610); "
                 "allow its owner only, e.g. with chmod 600\n"},
      {auth, {{"pw", "s3cret\n", 0601}},
       invalid + "solr.password_file value is invalid: DIR/pw is accessible to others (mode 0601); "
                 "allow its owner only, e.g. with chmod 600\n"},
      // What is no file to read a setting from is refused before it is read
      // (a FIFO without a writer would never answer, /dev/zero never ends).
      {auth, {{"pw", "", S_IFIFO | 0600}},
       invalid + "solr.password_file value is invalid: DIR/pw is not a regular file but a FIFO\n"},
      {"solr.username = ingest\nsolr.password_file = /dev/zero\n", {},
       invalid + "solr.password_file value is invalid: /dev/zero is not a regular file but a "
                 "character device\n"},
      {auth, {{"pw/x", "", 0600}},
       invalid + "solr.password_file value is invalid: couldn't read DIR/pw: Is a directory (os "
                 "error 21)\n"},
      {"solr.ca_file = ca.pem\n", {{"ca.pem", "", S_IFIFO | 0644}},
       invalid + "solr.ca_file value is invalid: DIR/ca.pem is not a regular file but a FIFO\n"},
      {"solr.ca_file = /dev/zero\n", {},
       invalid + "solr.ca_file value is invalid: /dev/zero is not a regular file but a character "
                 "device\n"},
      {"solr.username = ingest\n", {}, invalid + "solr.username is set without solr.password_file\n"},
      {"solr.password_file = pw\n", {{"pw", "s3cret", 0600}},
       invalid + "solr.password_file is set without solr.username\n"},
      {"solr.ca_file = missing.pem\n", {},
       invalid + "solr.ca_file value is invalid: couldn't open DIR/missing.pem: No such file or "
                 "directory (os error 2)\n"},
      {"solr.ca_file = certs\n", {{"certs/x", "", 0644}},
       invalid + "solr.ca_file value is invalid: couldn't read DIR/certs: Is a directory (os error "
                 "21)\n"},
      // The scheme is checked before the credentials, and those before the
      // certificates.
      {"solr.scheme = ftp\nsolr.username = a:b\n", {},
       invalid + "solr.scheme value is invalid: unknown scheme \"ftp\", expected http or https\n"},
      {"solr.ca_file = missing.pem\nsolr.password_file = pw\n", {},
       invalid + "solr.password_file value is invalid: couldn't open DIR/pw: No such file or "
                 "directory (os error 2)\n"},
  };
  for (const auto& [extra, files, expected] : errors) {
    EXPECT_EQ(load_security(extra, files), expected) << extra;
  }
}


TEST(SiteConfig, Timeouts) {
  const std::string head = "[orbalis]\nsolr.host = h\nsolr.core = c\n";
  const std::pair<std::string, std::string> cases[] = {
      {head, "ok 30 300"},
      {head + "solr.connect_timeout = 5\nsolr.timeout = +86400\n", "ok 5 86400"},
      {head + "SOLR.TIMEOUT = 0001\n", "ok 30 1"},
      {head + "solr.connect_timeout = 0\n",
       "Error: tesmo config solr.connect_timeout value is invalid: number would be zero for "
       "non-zero type\n"},
      {head + "solr.timeout = 86401\n",
       "Error: tesmo config solr.timeout value is invalid: number too large to fit in target "
       "type\n"},
      {head + "solr.timeout =\n",
       "Error: tesmo config solr.timeout value is invalid: cannot parse integer from empty "
       "string\n"},
      {head + "solr.timeout = 1.5\n",
       "Error: tesmo config solr.timeout value is invalid: invalid digit found in string\n"},
      // Checked after host, core and port, the connection's before the request's.
      {head + "solr.timeout = x\nsolr.connect_timeout = y\n",
       "Error: tesmo config solr.connect_timeout value is invalid: invalid digit found in "
       "string\n"},
      {head + "solr.timeout = x\nsolr.port = y\n",
       "Error: tesmo config solr.port value is invalid: invalid digit found in string\n"},
      {"[orbalis]\nsolr.host = h\nsolr.timeout = x\n",
       "Error: tesmo config missing required solr.core\n"},
  };
  for (const auto& [content, expected] : cases) {
    TempDir dir;
    dir.write("orbalis.conf", content);
    auto site = config(dir.path());
    const std::string shown =
        site ? "ok " + std::to_string(site->solr.timeouts.connect.count()) + " " +
                   std::to_string(site->solr.timeouts.idle.count())
             : rendered(site.error());
    EXPECT_EQ(shown, expected) << content;
  }

  const std::pair<const char*, const char*> failures[] = {
      {"0", "number would be zero for non-zero type"},
      {"+0", "number would be zero for non-zero type"},
      {"0x1", "invalid digit found in string"},
      {"-1", "invalid digit found in string"},
      {"99999999999999999999", "number too large to fit in target type"},
  };
  for (const auto& [text, reason] : failures) {
    auto timeout = parse_timeout(text);
    ASSERT_FALSE(timeout) << text;
    EXPECT_EQ(timeout.error(), reason) << text;
  }
}

TEST(SiteConfig, HostMustBeAHost) {
  const char* valid[] = {
      "localhost", "solr.example.org", "SOLR-1.example_site.org", "10.0.0.1", "255.255.255.255",
      "0.0.0.0", "solr1", "1solr", "x.1a", "::1", "[::1]", "fe80::1:2", "[2001:db8::8:800:200c:417a]",
      "::ffff:192.0.2.1",
  };
  for (const char* host : valid) EXPECT_TRUE(is_valid_host(host)) << host;
  const char* invalid[] = {
      "", "http://solr.example", "solr/x", "user@solr", "solr:8983", "solr ", " solr", "so lr",
      "solr.", ".solr", "solr..org", "solr\t", "10", "10.1", "1.2.3", "1.2.3.4.5", "1.2.3.256",
      "01.2.3.4", "1.2.3.04", "solr.10", "0x7f000001", "solr.0x1F", "[::1", "::1]", "[solr]",
      "[10.0.0.1]", "fe80::1%eth0", "[fe80::1%25eth0]", "1:2:3:4:5:6:7:8:9", "caf\xc3\xa9",
      "[::1]:8983",
  };
  for (const char* host : invalid) EXPECT_FALSE(is_valid_host(host)) << host;

  // Refused in the host's place, before the core is looked at.
  EXPECT_EQ(load_site("[orbalis]\nsolr.host = http://solr.example\n"),
            "Error: tesmo config solr.host value is invalid: http://solr.example\n");
  EXPECT_EQ(load_site("[orbalis]\nsolr.host = ::1\nsolr.core = c\n"), "ok ::1 c -");
}

// solr.core is a segment of every request's path: only a Solr core name
// is taken, so that no value sends the requests to another handler or core.
TEST(SiteConfig, CoreMustBeACoreName) {
  const char* valid[] = {
      "files", "files.v2", "files-old", "files_2024", "Files", "f", "2024", "files.", ".files",
      "latest2", "latest-old", "a.b-c_d",
  };
  for (const char* core : valid) {
    EXPECT_EQ(load_site(fmt::format("[orbalis]\nsolr.host = h\nsolr.core = {}\n", core)),
              fmt::format("ok h {} -", core));
  }
  const std::pair<const char*, const char*> refused[] = {
      {"files/../admin?x=1&y=", "\"files/../admin?x=1&y=\""},
      {"files/v2", "\"files/v2\""},
      {"files?wt=xml", "\"files?wt=xml\""},
      {"files%2Fx", "\"files%2Fx\""},
      {"fi les", "\"fi les\""},
      {"files:v2", "\"files:v2\""},
      {"-files", "\"-files\""},
      {".", "\".\""},
      {"..", "\"..\""},
      {"...", "\"...\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"fi\x1bles", "\"fi\\u{1b}les\""},
  };
  for (const auto& [core, shown] : refused) {
    EXPECT_EQ(load_site(fmt::format("[orbalis]\nsolr.host = h\nsolr.core = {}\n", core)),
              fmt::format("Error: tesmo config solr.core value is invalid: {} is not a Solr core "
                          "name\n",
                          shown))
        << core;
  }
}

// A refused value keeps its message; a line after it says what the key
// takes, and the file and line come last.
TEST(SiteConfig, RefusedValuesSayWhatIsAllowed) {
  const std::pair<std::string, std::string> cases[] = {
      {"solr.host = h\nsolr.core = c\nsolr.port = 99999\n",
       "Error: tesmo config solr.port value is invalid: number too large to fit in target type\n"
       "  solr.port is a TCP port from 1 to 65535; 8983 when the key is absent\n"
       "  in DIR/orbalis.conf, line 4\n"},
      {"solr.host = http://host:8983\nsolr.core = c\n",
       "Error: tesmo config solr.host value is invalid: http://host:8983\n"
       "  solr.host is a host name, an IPv4 address or an IPv6 address alone: the scheme has a "
       "key of its own, solr.scheme, and so has the port, solr.port\n"
       "  in DIR/orbalis.conf, line 2\n"},
      {"solr.host = h\nsolr.core = files/x\n",
       "Error: tesmo config solr.core value is invalid: \"files/x\" is not a Solr core name\n"
       "  solr.core is a Solr core name: ASCII letters, digits, \".\", \"_\" and \"-\", not "
       "beginning with \"-\" and not made of dots alone; never \"latest\"\n"
       "  in DIR/orbalis.conf, line 3\n"},
      {"solr.host = h\nsolr.core = c\nsolr.timeout = 0\n",
       "Error: tesmo config solr.timeout value is invalid: number would be zero for non-zero "
       "type\n"
       "  solr.timeout is whole seconds from 1 to 86400\n"
       "  in DIR/orbalis.conf, line 4\n"},
      // Where the reason says what is allowed, nothing follows it.
      {"solr.host = h\nsolr.core = c\nsolr.scheme = ftp\n",
       "Error: tesmo config solr.scheme value is invalid: unknown scheme \"ftp\", expected http or "
       "https\n"
       "  in DIR/orbalis.conf, line 4\n"},
  };
  for (const auto& [keys, expected] : cases) {
    TempDir dir;
    dir.write("orbalis.conf", "[orbalis]\n" + keys);
    auto site = config(dir.path());
    ASSERT_FALSE(site) << keys;
    std::string text = render_error(site.error());
    for (std::size_t at; (at = text.find(dir.path())) != std::string::npos;) {
      text.replace(at, dir.path().size(), "DIR");
    }
    EXPECT_EQ(text, expected);
  }
}

TEST(SiteConfig, MissingFileNamesThePath) {
  TempDir dir;
  auto site = config(dir.path());
  ASSERT_FALSE(site);
  EXPECT_EQ(site.error().message,
            "couldn't open " + dir.path() + "/orbalis.conf: No such file or directory (os error 2)");
  EXPECT_TRUE(site.error().causes.empty());
}

TEST(SiteConfig, LogsThePathAtDebug) {
  TempDir dir;
  std::string lines;
  tesmo::log::set_styled(false);
  tesmo::log::set_max_level(tesmo::log::Level::Debug);
  tesmo::log::set_writer([&](std::string_view line) { lines += line; });
  (void)config(dir.path());
  (void)drs_config(dir.path());
  tesmo::log::set_writer({});
  tesmo::log::set_max_level(tesmo::log::Level::Off);
  EXPECT_NE(lines.find("DEBUG tesmo_ingest::config: loading tesmo config from " + dir.path() +
                       "/orbalis.conf\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("DEBUG tesmo_ingest::config: loading drs config from " + dir.path() +
                       "/drs_config.toml\n"),
            std::string::npos)
      << lines;
}

// Every configuration error keeps its words and names the file, and the
// line of the key where it is known, on a line of its own after them.
TEST(SiteConfig, ErrorsNameTheFileAndTheLine) {
  TempDir dir;
  const std::string file = dir.sub("orbalis.conf");
  const std::pair<std::string, std::string> cases[] = {
      {"[orbalis]\nsolr.host = h\n",
       "Error: tesmo config missing required solr.core\n  in " + file + "\n"},
      {"# site\n[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = 0\n",
       "Error: tesmo config solr.port value is invalid: port 0 cannot be connected to\n"
       "  solr.port is a TCP port from 1 to 65535; 8983 when the key is absent\n  in " +
           file + ", line 5\n"},
      {"[orbalis\n", "Error: line 0: Found opening bracket for section name but no closing "
                      "bracket\n  in " + file + "\n"},
  };
  for (const auto& [content, expected] : cases) {
    dir.write("orbalis.conf", content);
    auto site = config(dir.path());
    ASSERT_FALSE(site) << content;
    EXPECT_EQ(render_error(site.error()), expected);
  }
  // A missing file is named by the message itself.
  TempDir empty;
  auto missing = config(empty.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().location, "");
}

TEST(DrsConfig, Loads) {
  TempDir dir;
  dir.write("drs_config.toml",
            "[b]\nroot_dir = \"/data/b/\"\ndrs_format = \"cmip6\"\n"
            "[a]\nroot_dir = \"/data/../a\"\ndrs_format = \"cordex\"\n");
  auto drs = drs_config(dir.path());
  ASSERT_TRUE(drs) << render_error(drs.error());
  ASSERT_EQ(drs->datasets.size(), 2u);
  EXPECT_EQ(drs->datasets[0].name, "b");
  EXPECT_EQ(drs->datasets[0].root_dir, "/data/b");
  EXPECT_EQ(drs->datasets[1].root_dir, "/a");

  // A byte-order mark at the start of the file is not part of the first key.
  dir.write("drs_config.toml", "\xEF\xBB\xBF[c]\nroot_dir = \"/c\"\ndrs_format = \"cmip6\"\n");
  auto marked = drs_config(dir.path());
  ASSERT_TRUE(marked) << render_error(marked.error());
  ASSERT_EQ(marked->datasets.size(), 1u);
  EXPECT_EQ(marked->datasets[0].name, "c");
}

TEST(DrsConfig, Errors) {
  TempDir dir;
  const std::string file = dir.sub("drs_config.toml");
  // No file: the system's message, then the file on a line of its own.
  auto missing = drs_config(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(render_error(missing.error()),
            "Error: No such file or directory (os error 2)\n  in " + file + "\n");

  // A build error is wrapped, with the build error as its cause.
  dir.write("drs_config.toml", "[obs]\nroot_dir = \"/obs\"\ndrs_format = \"custom\"\n");
  auto custom = drs_config(dir.path());
  ASSERT_FALSE(custom);
  EXPECT_EQ(render_error(custom.error()),
            "Error: error building DRS config\n\nCaused by:\n"
            "    `parts_dir` value is missing for custom format\n  in " + file + "\n");

  // A syntax error names the line the reader gives.
  dir.write("drs_config.toml", "[ok]\nroot_dir = \"/x\"\ndrs_format = \"cmor\"\n[broken\n");
  auto syntax = drs_config(dir.path());
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().location, file + ", line 4");

  // A schema error is the reader's message, without context.
  dir.write("drs_config.toml", "[x]\nroot_dir = \"/x\"\ndrs_format = \"cmip8\"\n");
  auto schema = drs_config(dir.path());
  ASSERT_FALSE(schema);
  EXPECT_TRUE(schema.error().causes.empty());
  EXPECT_NE(schema.error().message.find(
                "expected one of `cmor`, `cmip5`, `cmip6`, `cmip6plus`, `cmip7`, `cordex`, "
                "`cordex-cmip6`, `custom`"),
            std::string::npos)
      << schema.error().message;
}

// solr.stop_grace: whole seconds from 1 to 600, 10 when absent.
TEST(SiteConfig, StopGrace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "10"},
      {"solr.stop_grace = 1\n", "1"},
      {"solr.stop_grace = 600\n", "600"},
      {"solr.stop_grace = 601\n", "Error: tesmo config solr.stop_grace value is invalid: "},
      {"solr.stop_grace = 0\n", "Error: tesmo config solr.stop_grace value is invalid: "},
      {"solr.stop_grace = 5s\n", "Error: tesmo config solr.stop_grace value is invalid: "},
  };
  for (const auto& [extra, expected] : cases) {
    TempDir dir;
    dir.write("orbalis.conf", "[orbalis]\nsolr.host = h\nsolr.core = c\n" + extra);
    auto site = config(dir.path());
    const std::string got = site ? std::to_string(site->solr.stop_grace.count()) : rendered(site.error());
    // The reasons of the refusals are those of the other keys of seconds.
    if (expected.starts_with("Error: ")) {
      EXPECT_TRUE(got.starts_with(expected)) << extra << got;
    } else {
      EXPECT_EQ(got, expected) << extra;
    }
  }
}

}  // namespace
}  // namespace tesmo_ingest::config
