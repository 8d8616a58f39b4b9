#include "tesmo_ingest/ini.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace tesmo_ingest::ini {
namespace {

struct Lookup {
  const char* text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

TEST(Ini, Lookups) {
  const Lookup cases[] = {
      {"[orbalis]\nsolr.host = a\n", "orbalis", "solr.host", "a"},
      // Names and keys are case-insensitive; both delimiters work.
      {"[ORBALIS]\nSOLR.HOST=a\nSolr.Core: b\n", "orbalis", "solr.host", "a"},
      {"[ORBALIS]\nSOLR.HOST=a\nSolr.Core: b\n", "orbalis", "solr.core", "b"},
      // Comments start anywhere, and the spaces before them go too.
      {"[orbalis]\nsolr.host = my-host   # the server\n", "orbalis", "solr.host", "my-host"},
      {"[orbalis] ; note\nsolr.host = h;x\n", "orbalis", "solr.host", "h"},
      {"# [orbalis]\n[orbalis]\n  ; solr.host = x\n", "orbalis", "solr.host", std::nullopt},
      // The first delimiter splits, whichever it is; the rest stays in the value.
      {"[s]\nk: a=b\n", "s", "k", "a=b"},
      {"[s]\nk = a:b\n", "s", "k", "a:b"},
      // No unquoting.
      {"[s]\nk = \"quoted\"\n", "s", "k", "\"quoted\""},
      // Carriage returns before line feeds are dropped.
      {"[s]\r\nk = v\r\n", "s", "k", "v"},
      // Later key wins; a repeated section is merged.
      {"[s]\nk = 1\nk = 2\n", "s", "k", "2"},
      {"[s]\na = 1\n[t]\nb = 2\n[S]\nc = 3\n", "s", "a", "1"},
      {"[s]\na = 1\n[t]\nb = 2\n[S]\nc = 3\n", "s", "c", "3"},
      // A key without a value counts as absent, also over an earlier value.
      {"[s]\nk\n", "s", "k", std::nullopt},
      {"[s]\nk = 1\nk\n", "s", "k", std::nullopt},
      // An empty value is present.
      {"[s]\nk =\n", "s", "k", ""},
      // Entries before any header belong to "default".
      {"k = v\n[s]\n", "default", "k", "v"},
      {"k = v\n[s]\n", "s", "k", std::nullopt},
      // Text after the last "]" is ignored; the name is trimmed.
      {"[ a [b] ] trailing\nk = v\n", "a [b]", "k", "v"},
      // White space in the Unicode sense is trimmed (NO-BREAK SPACE here).
      {"[s]\n\xC2\xA0k = v\xC2\xA0\n", "s", "k", "v"},
      // Unicode lower-casing of keys.
      {"[S]\n\xC3\x84K = v\n", "s", "\xC3\xA4k", "v"},
  };
  for (const Lookup& c : cases) {
    auto ini = parse(c.text);
    ASSERT_TRUE(ini) << c.text << ": " << ini.error();
    EXPECT_EQ(ini->get(c.section, c.key), c.expected) << c.text;
  }
}

TEST(Ini, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"[orbalis\n", "line 0: Found opening bracket for section name but no closing bracket"},
      {"\n; comment\n[a]\n[b # ]\n",
       "line 3: Found opening bracket for section name but no closing bracket"},
      {"[s]\n= value\n", "line 1:0: Key cannot be empty"},
      {"[s]\nk = 1\n\n   : value\n", "line 3:0: Key cannot be empty"},
  };
  for (const auto& [text, message] : cases) {
    auto ini = parse(text);
    ASSERT_FALSE(ini) << text;
    EXPECT_EQ(ini.error(), message) << text;
  }
}

TEST(Ini, LoadReportsTheSystemError) {
  testing_support::TempDir dir;
  const std::string missing = dir.sub("orbalis.conf");
  EXPECT_EQ(load(missing).error(),
            "couldn't open " + missing + ": No such file or directory (os error 2)");
  const std::string directory = dir.mkdir("conf.d");
  EXPECT_EQ(load(directory).error(), "couldn't read " + directory + ": Is a directory (os error 21)");
  const std::string latin1 = dir.write("latin1.conf", "[s]\nk = caf\xE9\n");
  EXPECT_EQ(load(latin1).error(),
            "couldn't read " + latin1 + ": stream did not contain valid UTF-8");
  const std::string good = dir.write("good.conf", "[s]\nk = v\n");
  EXPECT_EQ(load(good)->get("s", "k"), "v");
}

}  // namespace
}  // namespace tesmo_ingest::ini
