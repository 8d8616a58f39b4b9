#include "tesmo_ingest/config.h"

#include <gtest/gtest.h>

#include <string>

#include <tesmo/log.h>

#include "temp_dir.h"
#include "tesmo_ingest/error.h"

namespace tesmo_ingest::config {
namespace {

using testing_support::TempDir;

// The rendered error of loading "orbalis.conf" with `content`, or "ok host
// core port" on success.
std::string load_site(const std::string& content) {
  TempDir dir;
  dir.write("orbalis.conf", content);
  auto site = config(dir.path());
  if (!site) return render_error(site.error());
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
      {"[orbalis]\nsolr.host = h\nsolr.core = c\nsolr.port = 0\n", "ok h c 0"},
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
      {"[orbalis\n",
       "Error: line 0: Found opening bracket for section name but no closing bracket\n"},
  };
  for (const auto& [content, expected] : cases) {
    EXPECT_EQ(load_site(content), expected) << content;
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
}

TEST(DrsConfig, Errors) {
  TempDir dir;
  // No file: the system's message alone, without the path.
  auto missing = drs_config(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(render_error(missing.error()), "Error: No such file or directory (os error 2)\n");

  // A build error is wrapped, with the build error as its cause.
  dir.write("drs_config.toml", "[obs]\nroot_dir = \"/obs\"\ndrs_format = \"custom\"\n");
  auto custom = drs_config(dir.path());
  ASSERT_FALSE(custom);
  EXPECT_EQ(render_error(custom.error()),
            "Error: error building DRS config\n\nCaused by:\n"
            "    `parts_dir` value is missing for custom format\n");

  // A schema error is the reader's message, without context.
  dir.write("drs_config.toml", "[x]\nroot_dir = \"/x\"\ndrs_format = \"cmip7\"\n");
  auto schema = drs_config(dir.path());
  ASSERT_FALSE(schema);
  EXPECT_TRUE(schema.error().causes.empty());
  EXPECT_NE(schema.error().message.find("cordex"), std::string::npos) << schema.error().message;
}

}  // namespace
}  // namespace tesmo_ingest::config
