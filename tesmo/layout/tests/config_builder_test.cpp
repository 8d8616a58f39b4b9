/*
 * Feeds small TOML texts through the two steps that make a Config and checks what each step
 * accepts, changes or refuses. ConfigBuilder::from_toml reads the text and reports failure as a
 * string, with optional warnings on the side; build then consumes the builder, makes the roots
 * absolute, checks custom layouts and reports failure as a BuildError with a kind, a message and
 * sources. A text can therefore pass the first step and fail the second. The last two tests change
 * the working directory, which the whole process shares, and go back before they judge the
 * results.
 */
#include "tesmo/layout/config_builder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"
#include "base/path.h"

namespace tesmo::layout {
namespace {

// Runs both steps for texts that should succeed. The ASSERT macros cannot be used here because
// they return without a value, so a failure is recorded with EXPECT and an empty Config is
// returned. Callers must check the number of datasets before indexing.
Config build(std::string_view text) {
  auto builder = ConfigBuilder::from_toml(text);
  EXPECT_TRUE(builder) << builder.error();
  if (!builder) return {};
  auto config = std::move(*builder).build();
  EXPECT_TRUE(config) << config.error().message();
  return config ? std::move(*config) : Config{};
}

// The names are deliberately out of alphabetical order, so a reader that sorted its tables would
// fail. The texts also hold things that must do no harm: a parts_dir on a cmip6 dataset, an
// unknown key, and roots with a trailing slash, a double slash or a final dot, which are gone from
// the expected paths.
TEST(ConfigBuilder, ReadsEveryFormatInFileOrder) {
  const Config config = build(R"(
[zeta]
root_dir = "/data/cmip6"
drs_format = "cmip6"
parts_dir = ["ignored"]

[alpha]
root_dir = "/data/cmor/"
drs_format = "cmor"
unknown_key = 42

[mid]
root_dir = "/data/esgf"
drs_format = "cmip5"

[cordex]
root_dir = "/data//cordex/."
drs_format = "cordex"

[c7]
root_dir = "/data/MIP-DRS7/CMIP7"
drs_format = "cmip7"

[cx6]
root_dir = "/data/cordex-cmip6"
drs_format = "cordex-cmip6"

[plus]
root_dir = "/data/cmip6plus"
drs_format = "cmip6plus"

[custom]
root_dir = "/data/custom"
drs_format = "custom"
parts_dir = ["project", "model"]
parts_file_name = ["variable", "ensemble"]
defaults = { product = "p", institute = "i", experiment = "e", time_frequency = "mon", realm = "atmos", cmor_table = "Amon", "cmor table" = "Amon" }
)");
  // One debug string covers name, root and format together. In the custom entry the defaults come
  // out sorted by key, not in file order: "cmor table" precedes "cmor_table" because a space sorts
  // before an underscore.
  std::vector<std::string> debug;
  for (const Dataset& d : config.datasets) debug.push_back(d.debug());
  EXPECT_EQ(debug,
            (std::vector<std::string>{
                "Dataset { name: \"zeta\", root_dir: \"/data/cmip6\", drs_format: Cmip6 }",
                "Dataset { name: \"alpha\", root_dir: \"/data/cmor\", drs_format: Cmor }",
                "Dataset { name: \"mid\", root_dir: \"/data/esgf\", drs_format: Cmip5 }",
                "Dataset { name: \"cordex\", root_dir: \"/data/cordex\", drs_format: Cordex }",
                "Dataset { name: \"c7\", root_dir: \"/data/MIP-DRS7/CMIP7\", drs_format: Cmip7 }",
                "Dataset { name: \"cx6\", root_dir: \"/data/cordex-cmip6\", drs_format: "
                "CordexCmip6 }",
                "Dataset { name: \"plus\", root_dir: \"/data/cmip6plus\", drs_format: Cmip6Plus }",
                "Dataset { name: \"custom\", root_dir: \"/data/custom\", drs_format: "
                "Custom(ComponentConfig { parts_dir: [\"project\", \"model\"], "
                "parts_file_name: [\"variable\", \"ensemble\"], defaults: {\"cmor table\": "
                "\"Amon\", \"cmor_table\": \"Amon\", \"experiment\": \"e\", \"institute\": "
                "\"i\", \"product\": \"p\", \"realm\": \"atmos\", \"time_frequency\": "
                "\"mon\"} }) }",
            }));
}

// An empty parts_dir counts as given, while leaving the key out is a build error for a custom
// format. Dataset a needs no defaults because its file-name pieces name all ten fields.
TEST(ConfigBuilder, InlineTablesAndEmptyFile) {
  const Config config = build(R"(b = { root_dir = "/b", drs_format = "cmor" }
a = { root_dir = "/a", drs_format = "custom", parts_dir = [], parts_file_name = ["project", "product", "institute", "model", "experiment", "time_frequency", "realm", "cmor_table", "ensemble", "variable"] })");
  // Must stop the test on failure, since the helper can return an empty Config and the next lines
  // index into it.
  ASSERT_EQ(config.datasets.size(), 2u);
  EXPECT_EQ(config.datasets[0].name, "b");
  EXPECT_EQ(config.datasets[1].name, "a");
  ASSERT_TRUE(config.datasets[1].drs_format.custom());
  EXPECT_TRUE(config.datasets[1].drs_format.custom()->defaults.empty());

  // The helper also returns an empty Config on failure, so it is the expectations inside it that
  // prove an empty text is accepted.
  EXPECT_TRUE(build("").datasets.empty());
  EXPECT_TRUE(build("# only a comment\n").datasets.empty());
}

// `data/..` cancels out and the `.` and the last slash drop away, which leaves cmip6/x below the
// working directory.
TEST(ConfigBuilder, RelativeRootIsMadeAbsolute) {
  const Config config = build(R"(
[rel]
root_dir = "data/../cmip6/./x/"
drs_format = "cmip6"
)");
  ASSERT_EQ(config.datasets.size(), 1u);
  // The expected path is computed at run time, so the test does not depend on where it is started.
  EXPECT_EQ(config.datasets[0].root(), *path::absolute("cmip6/x"));
  EXPECT_EQ(config.datasets[0].root().front(), '/');
}

// These texts must already fail in from_toml. Only fragments of each message are compared, which
// leaves its wording free. Format names are case-sensitive: `CMIP6` is refused and the message
// must offer all eight spellings. A wrongly typed `defaults` is refused even for cmor, and a
// repeated key or table is an error, not an override.
TEST(ConfigBuilder, ReaderErrorsNameTheKeyOrTheFormats) {
  const struct {
    const char* toml;
    // Fragments that must each occur somewhere in the error text.
    std::vector<std::string> needles;
  } cases[] = {
      {"[a]\ndrs_format = \"cmor\"\n", {"`root_dir`", "`a`"}},
      {"[a]\nroot_dir = \"/x\"\n", {"`drs_format`"}},
      {"[a]\nroot_dir = 5\ndrs_format = \"cmor\"\n", {"`root_dir`", "string"}},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = [\"cmor\"]\n", {"`drs_format`"}},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"CMIP6\"\n",
       {"`CMIP6`", "`cmor`", "`cmip5`", "`cmip6`", "`cmip6plus`", "`cmip7`", "`cordex`",
        "`cordex-cmip6`", "`custom`"}},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"custom\"\nparts_dir = \"a/b\"\n", {"`parts_dir`"}},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"custom\"\nparts_file_name = [1]\n",
       {"`parts_file_name`"}},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"cmor\"\ndefaults = { k = 1 }\n", {"`defaults`"}},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"cmor\"\ndefaults = [\"k\"]\n", {"`defaults`"}},
      {"a = \"/x\"\n", {"`a`", "table"}},
      {"[a]\nroot_dir = \"/x\"\nroot_dir = \"/y\"\ndrs_format = \"cmor\"\n", {"root_dir"}},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"cmor\"\n[a]\nroot_dir = \"/y\"\n", {"a"}},
      {"[a\n", {"line 1"}},
  };
  for (const auto& c : cases) {
    auto result = ConfigBuilder::from_toml(c.toml);
    // Stops at the first text that is accepted, because there is no error to search in that case.
    ASSERT_FALSE(result) << c.toml;
    for (const std::string& needle : c.needles) {
      EXPECT_NE(result.error().find(needle), std::string::npos)
          << c.toml << "\n=> " << result.error() << "\nlacks " << needle;
    }
  }
}

// Here from_toml must succeed and only build may fail, with the whole message compared. In the
// last case the directories give project and model, the file name gives variable and ensemble, and
// the defaults give five more, so `realm` is the one field of the ten left without a value.
TEST(ConfigBuilder, BuildErrors) {
  const struct {
    const char* toml;
    const char* message;
  } cases[] = {
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"custom\"\nparts_file_name = []\n",
       "`parts_dir` value is missing for custom format"},
      {"[a]\nroot_dir = \"/x\"\ndrs_format = \"custom\"\nparts_dir = []\n",
       "`parts_file_name` value is missing for custom format"},
      // The flavour is examined first, and a failing dataset ends the build.
      {"[ok]\nroot_dir = \"/x\"\ndrs_format = \"cmor\"\n"
       "[bad]\nroot_dir = \"rel\"\ndrs_format = \"custom\"\n",
       "`parts_dir` value is missing for custom format"},
      // A required field that nothing fills would refuse every file; a level
      // outside the ten fields is accepted.
      {"[c]\nroot_dir = \"/x\"\ndrs_format = \"custom\"\n"
       "parts_dir = [\"project\", \"model\", \"grid\"]\n"
       "parts_file_name = [\"variable\", \"ensemble\"]\n"
       "defaults = { product = \"p\", institute = \"i\", experiment = \"e\", "
       "time_frequency = \"mon\", cmor_table = \"Amon\" }\n",
       "the custom layout of dataset c gives `realm` no value: name it in parts_dir or "
       "parts_file_name, or give it in defaults"},
  };
  for (const auto& c : cases) {
    auto builder = ConfigBuilder::from_toml(c.toml);
    ASSERT_TRUE(builder) << builder.error();
    auto result = std::move(*builder).build();
    ASSERT_FALSE(result) << c.toml;
    EXPECT_EQ(result.error().message(), c.message);
    // These failures have no underlying cause to pass on, unlike the path errors tested further
    // down.
    EXPECT_TRUE(result.error().sources().empty());
  }
}

// The warnings from_toml gives for `text`, whatever else it says.
std::vector<ConfigBuilder::Warning> warnings_of(std::string_view text) {
  // The result of from_toml is dropped on purpose: warnings are wanted even from a text that is
  // refused, such as one whose misspelt drs_format leaves the required key missing.
  std::vector<ConfigBuilder::Warning> warnings;
  (void)ConfigBuilder::from_toml(text, &warnings);
  return warnings;
}

// Mistakes the reader accepts, each with its line: unknown keys (with the
// key a typo most likely meant), site settings in the wrong file.
TEST(ConfigBuilder, WarnsAboutKeysItIgnores) {
  const auto warnings = warnings_of(R"([a]
root_dir = "/a"
drs_fromat = "cmor"
parts_dirr = ["x"]
colour = "blue"

[orbalis]
solr.host = "h"

[b]
root_dir = "/b"
drs_format = "cmor"
solr.core = "files"
)");
  std::vector<std::string> texts;
  for (const auto& w : warnings) texts.push_back(std::to_string(w.line) + ": " + w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "3: unknown key drs_fromat in dataset a is ignored; did you mean drs_format?",
                       "4: unknown key parts_dirr in dataset a is ignored; did you mean parts_dir?",
                       "5: unknown key colour in dataset a is ignored",
                       "7: [orbalis] holds site settings, which are read from orbalis.conf only; "
                       "here it is a dataset",
                       "13: solr in dataset b is a site setting, which is read from orbalis.conf only",
                   }));
  // A syntax error is reported through the result alone and leaves the warnings empty.
  EXPECT_TRUE(warnings_of("[a\n").empty());
  EXPECT_TRUE(warnings_of("[a]\nroot_dir = \"/a\"\ndrs_format = \"cmor\"\n").empty());
}

// The cause of an absolute_path error appears both in the message and in the sources, whereas
// verify_path_utf8 keeps a fixed message and puts the cause in the sources only. The three escaped
// bytes are U+FFFD, the replacement character, in UTF-8.
TEST(BuildError, MessagesAndSources) {
  const BuildError absolute_error =
      BuildError::absolute_path("No such file or directory (os error 2)");
  EXPECT_EQ(absolute_error.message(),
            "error converting relative root_dir to fully qualified: No such file or directory "
            "(os error 2)");
  EXPECT_EQ(absolute_error.sources(),
            std::vector<std::string>{"No such file or directory (os error 2)"});
  const BuildError utf8_error =
      BuildError::verify_path_utf8("invalid UTF-8 in path: /\xEF\xBF\xBD");
  EXPECT_EQ(utf8_error.message(), "root_dir is not valid UTF8");
  EXPECT_EQ(utf8_error.sources().size(), 1u);
}

TEST(ConfigBuilder, UnreadableWorkingDirectoryFailsRelativeRootsOnly) {
  // A working directory that has been removed cannot be read back.
  char previous[4096];
  // Remembers where to return to; getcwd gives null if the path does not fit the buffer.
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  testing_support::TempDir temp;
  const std::string dir = temp.mkdir("gone");
  // The process has to enter the directory before it is removed. It then stays in a directory
  // without a name, and asking for its path fails with error 2, "No such file or directory".
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  ASSERT_EQ(::rmdir(dir.c_str()), 0);

  auto relative = ConfigBuilder::from_toml("[a]\nroot_dir = \"rel\"\ndrs_format = \"cmor\"\n");
  auto absolute_root =
      ConfigBuilder::from_toml("[a]\nroot_dir = \"/abs\"\ndrs_format = \"cmor\"\n");
  // Both builds must run while the working directory is still the removed one, since the relative
  // root is resolved in build and not in from_toml.
  auto relative_result = std::move(*relative).build();
  auto absolute_result = std::move(*absolute_root).build();
  // Goes back before the results are checked: a failing ASSERT leaves the test at once and would
  // strand later tests in the removed directory.
  ASSERT_EQ(::chdir(previous), 0);

  ASSERT_FALSE(relative_result);
  EXPECT_EQ(relative_result.error().kind(), BuildError::Kind::AbsolutePath);
  EXPECT_EQ(relative_result.error().message(),
            "error converting relative root_dir to fully qualified: No such file or directory "
            "(os error 2)");
  // An absolute root needs no working directory, so the same conditions do not affect it.
  EXPECT_TRUE(absolute_result);
}

// The byte FF never occurs in valid UTF-8, yet Linux allows it in a directory name. The root can
// thus be made absolute but fails the encoding check that follows, which gives a different kind of
// error from the test above.
TEST(ConfigBuilder, RelativeRootBelowNonUtf8WorkingDirectory) {
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  testing_support::TempDir temp;
  const std::string dir = temp.mkdir("bad-\xFF");
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  auto builder = ConfigBuilder::from_toml("[a]\nroot_dir = \"rel\"\ndrs_format = \"cmor\"\n");
  auto result = std::move(*builder).build();
  ASSERT_EQ(::chdir(previous), 0);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), BuildError::Kind::VerifyPathUtf8);
  EXPECT_EQ(result.error().message(), "root_dir is not valid UTF8");
  ASSERT_EQ(result.error().sources().size(), 1u);
  // The source shows the joined path with the bad byte replaced by U+FFFD. Only its end is
  // searched for, because the temporary directory in front of it varies.
  EXPECT_NE(result.error().sources()[0].find("bad-\xEF\xBF\xBD/rel"), std::string::npos)
      << result.error().sources()[0];
}

}  // namespace
}  // namespace tesmo::layout
