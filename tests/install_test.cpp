// `cmake --install` of this build into a temporary prefix: the program, the
// manual page, the completion scripts where each shell looks for them on
// Debian, the sample configuration and the configset of the Solr cores; and
// that the shells and man find and use what was installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "configset.h"
#include "files.h"
#include "output.h"
#include "process.h"
#include "site.h"
#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::TempDir;

// Installs this build into `prefix`; the test fails when that fails.
void install_into(const TempDir& prefix) {
  ProcessOptions options;
  options.args = {"--install", TESMO_BINARY_DIR, "--prefix", prefix.path()};
  const ProcessResult r = testing_support::run_process(TESMO_CMAKE_COMMAND, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// A clean environment that finds the installed program first, and the data
// directories of the prefix before the system's.
ProcessOptions prefix_env(const TempDir& prefix, const TempDir& home) {
  ProcessOptions options;
  options.clear_env = true;
  options.env = {{"PATH", prefix.sub("bin") + ":/usr/bin:/bin"},
                 {"HOME", home.path()},
                 {"XDG_DATA_DIRS", prefix.sub("share") + ":/usr/share"},
                 {"LC_ALL", "C"}};
  options.cwd = home.path();
  return options;
}

TEST(Install, FilesInTheirPlaces) {
  TempDir prefix;
  install_into(prefix);
  const std::vector<std::string> files = {
      "bin/tesmo-ingest",
      "share/man/man1/tesmo-ingest.1.gz",
      "share/bash-completion/completions/tesmo-ingest",
      "share/zsh/vendor-completions/_tesmo-ingest",
      "share/fish/vendor_completions.d/tesmo-ingest.fish",
      "share/doc/tesmo-ingest/examples/orbalis.conf",
      "share/doc/tesmo-ingest/examples/drs_config.toml",
      "share/tesmo-ingest/solr/tesmo/conf/managed-schema",
      "share/tesmo-ingest/solr/tesmo/conf/solrconfig.xml",
  };
  for (const std::string& file : files) {
    struct stat info {};
    EXPECT_EQ(::stat(prefix.sub(file).c_str(), &info), 0) << file;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
  }
  EXPECT_EQ(::access(prefix.sub("bin/tesmo-ingest").c_str(), X_OK), 0);
  // The configset as the source tree has it, and nothing else in its folder.
  const std::string configset = prefix.sub("share/tesmo-ingest/solr/tesmo/conf");
  EXPECT_EQ(testing_support::entry_names(configset), testing_support::entry_names(testing_support::kShippedConfigset));
  for (const std::string& name : testing_support::entry_names(testing_support::kShippedConfigset)) {
    EXPECT_EQ(testing_support::read_file(configset + "/" + name),
              testing_support::read_file(std::string(testing_support::kShippedConfigset) + "/" + name))
        << name;
  }

  ProcessOptions version;
  version.args = {"--version"};
  const ProcessResult r = testing_support::run_process(prefix.sub("bin/tesmo-ingest"), version);
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::StartsWith("tesmo-ingest "));
}

// A new site as the quick start has it: without a configuration the
// installed program says where its samples are and how to copy them; what
// that copies is read as it is, with absolute placeholder roots.
TEST(Install, MissingConfigurationPointsAtTheInstalledSamples) {
  TempDir prefix, home;
  install_into(prefix);
  ProcessOptions first = prefix_env(prefix, home);
  first.args = {"ingest"};
  const ProcessResult r = testing_support::run_process(prefix.sub("bin/tesmo-ingest"), first);
  EXPECT_EQ(r.status, 1);
  const std::string samples = prefix.sub("share/doc/tesmo-ingest/examples");
  const std::string dir = home.sub(".config/tesmo");
  const std::string copy = "mkdir -p " + dir + " && cp " + samples + "/orbalis.conf " + samples +
                           "/drs_config.toml " + dir + "/";
  EXPECT_THAT(r.err, HasSubstr("  samples of both files are installed in " + samples + ": " +
                               copy + "\n"));

  ProcessOptions shell = prefix_env(prefix, home);
  shell.args = {"-c", copy};
  ASSERT_EQ(testing_support::run_process("/bin/sh", shell).status, 0);
  ProcessOptions list = prefix_env(prefix, home);
  list.args = {"datasets", "--json"};
  const ProcessResult listed = testing_support::run_process(prefix.sub("bin/tesmo-ingest"), list);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  const std::vector<std::string> lines = testing_support::split_lines(listed.out);
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_THAT(line, HasSubstr("\"root_dir\":\"/data/")) << line;
  }
}

// bash-completion loads the script on demand, the first time the command
// is completed, from the completions directory below the prefix.
TEST(Install, BashCompletesWithTheInstalledScript) {
  TempDir prefix, home;
  install_into(prefix);
  const std::string driver = R"(
source /usr/share/bash-completion/bash_completion || exit 1
complete -p tesmo-ingest 2>/dev/null && { echo "loaded before use"; exit 1; }
_completion_loader tesmo-ingest
fn=$(complete -p tesmo-ingest | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
t() { COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=(); "$fn"; echo "${COMPREPLY[*]}"; }
echo "$fn"
t tesmo-ingest completion ''
t tesmo-ingest ingest --b
)";
  ProcessOptions options = prefix_env(prefix, home);
  options.args = {"--norc", "--noprofile", "-c", driver};
  const ProcessResult r = testing_support::run_process("/bin/bash", options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "_tesmo_ingest\nbash elvish fish powershell zsh\n--batch-size\n");
}

TEST(Install, ZshAndFishFindTheInstalledScripts) {
  TempDir prefix, home;
  install_into(prefix);
  // compinit registers the function named by the #compdef line of every
  // file in fpath.
  ProcessOptions zsh = prefix_env(prefix, home);
  zsh.args = {"-f", "-c",
              "fpath=(" + prefix.sub("share/zsh/vendor-completions") +
                  " $fpath); autoload -Uz compinit && compinit -u -D && "
                  "print -r -- ${_comps[tesmo-ingest]}"};
  const ProcessResult z = testing_support::run_process("/usr/bin/zsh", zsh);
  EXPECT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(z.out, "_tesmo-ingest\n");

  // fish looks in the vendor completions directory of every data directory.
  ProcessOptions fish = prefix_env(prefix, home);
  fish.args = {"-c", "complete -C 'tesmo-ingest completion ' | string join ' '"};
  const ProcessResult f = testing_support::run_process("/usr/bin/fish", fish);
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, "bash elvish fish powershell zsh\n");
}

TEST(Install, ManShowsTheInstalledPageWithoutWarnings) {
  TempDir prefix, home;
  install_into(prefix);
  ProcessOptions options = prefix_env(prefix, home);
  options.env["MANWIDTH"] = "80";
  options.env["MANPAGER"] = "cat";
  options.args = {"--warnings", "-l", prefix.sub("share/man/man1/tesmo-ingest.1.gz")};
  const ProcessResult page = testing_support::run_process("/usr/bin/man", options);
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(page.err, "");
  EXPECT_THAT(page.out, HasSubstr("TESMO-INGEST(1)"));

  // man finds it by name in the prefix's manual directory.
  options.env["MANPATH"] = prefix.sub("share/man");
  options.args = {"-w", "tesmo-ingest"};
  const ProcessResult where = testing_support::run_process("/usr/bin/man", options);
  EXPECT_EQ(where.status, 0) << where.err;
  EXPECT_EQ(where.out, prefix.sub("share/man/man1/tesmo-ingest.1.gz") + "\n");
}

// The Debian package of this build: what it installs below /usr, and
// dependencies that dpkg-shlibdeps found in the program's shared libraries.
TEST(Install, DebianPackage) {
  TempDir out;
  ProcessOptions cpack;
  cpack.args = {"--config", std::string(TESMO_BINARY_DIR) + "/CPackConfig.cmake", "-G", "DEB",
                "-B", out.path()};
  const ProcessResult made = testing_support::run_process(TESMO_CPACK_COMMAND, cpack);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string deb;
  for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tesmo-ingest_" + std::string(TESMO_VERSION) + "_") && name.ends_with(".deb")) {
      deb = entry.path().string();
    }
  }
  ASSERT_FALSE(deb.empty()) << made.out;

  ProcessOptions fields;
  fields.args = {"-f", deb, "Package", "Depends"};
  const ProcessResult control = testing_support::run_process("/usr/bin/dpkg-deb", fields);
  ASSERT_EQ(control.status, 0) << control.err;
  EXPECT_THAT(control.out, HasSubstr("Package: tesmo-ingest\n"));
  for (const char* library : {"libc6 ", "libcurl4 ", "libicu", "libnetcdf", "libstdc++6 "}) {
    EXPECT_THAT(control.out, HasSubstr(library)) << control.out;
  }

  ProcessOptions list;
  list.args = {"-c", deb};
  const ProcessResult contents = testing_support::run_process("/usr/bin/dpkg-deb", list);
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const char* file : {"./usr/bin/tesmo-ingest", "./usr/share/man/man1/tesmo-ingest.1.gz",
                           "./usr/share/bash-completion/completions/tesmo-ingest",
                           "./usr/share/zsh/vendor-completions/_tesmo-ingest",
                           "./usr/share/fish/vendor_completions.d/tesmo-ingest.fish",
                           "./usr/share/doc/tesmo-ingest/examples/orbalis.conf",
                           "./usr/share/doc/tesmo-ingest/copyright",
                           "./usr/share/doc/tesmo-ingest/changelog.gz",
                           "./usr/share/tesmo-ingest/solr/tesmo/conf/managed-schema",
                           "./usr/share/tesmo-ingest/solr/tesmo/conf/solrconfig.xml"}) {
    EXPECT_THAT(contents.out, HasSubstr(std::string(file) + "\n")) << file;
  }

  // Debian's own checks of a package: no error and no warning. lintian says
  // that it runs as root, which is no finding.
  if (::access("/usr/bin/lintian", X_OK) != 0) GTEST_SKIP() << "lintian is not installed";
  ProcessOptions check;
  check.args = {deb};
  const ProcessResult lint = testing_support::run_process("/usr/bin/lintian", check);
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  for (const std::string& line : testing_support::split_lines(lint.out + lint.err)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
  }
}

// The licence of the package is the licence of the source tree, and its
// changelog names the version of the package.
TEST(Install, LicenceAndChangelog) {
  TempDir prefix;
  install_into(prefix);
  const std::string copyright = testing_support::read_file(prefix.sub("share/doc/tesmo-ingest/copyright"));
  EXPECT_THAT(copyright, HasSubstr("Files: *\nCopyright: the tesmo-ingest authors\nLicense: Apache-2.0\n"));
  EXPECT_THAT(copyright, HasSubstr("/usr/share/common-licenses/Apache-2.0"));
  EXPECT_THAT(testing_support::read_file(testing_support::source_dir() + "/LICENSE"),
              HasSubstr("Apache License\n                           Version 2.0, January 2004"));
  ProcessOptions unzip;
  unzip.args = {"-dc", prefix.sub("share/doc/tesmo-ingest/changelog.gz")};
  const ProcessResult changelog = testing_support::run_process("/bin/gzip", unzip);
  ASSERT_EQ(changelog.status, 0) << changelog.err;
  EXPECT_THAT(changelog.out,
              ::testing::StartsWith("tesmo-ingest (" + std::string(TESMO_VERSION) + ") unstable;"));
}

}  // namespace
