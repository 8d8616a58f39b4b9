/*
 * Checks how command lines become settings or an early exit, and how the configuration directory
 * is chosen. The command-line tests hand argument words to parse, which returns either a Cli or a
 * ParseExit; dump flattens that result into one line, so a single string comparison covers the
 * whole row, while usage_problem keeps just the message of a usage error. Those tests share the
 * process environment through ORBALIS_CONFIG_DIR, so their fixture clears it around each of them.
 * The directory tests call resolve_config_dir with an Environment built by fake, which makes the
 * fallback order testable without touching real variables, and one test asks the real system for
 * the user's home.
 */
#include "tesmo_ingest/cli.h"
#include "tesmo_ingest/config_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

namespace tesmo_ingest::cli {
namespace {

// Splits at white space only, with no quoting: an empty line gives no words, and no word can be
// empty or hold a space. Tests that need such arguments pass a vector to parse directly.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A canonical text of what the parser produced, so that a table row can state
// the whole result.
std::string dump(const std::variant<Cli, ParseExit>& parsed) {
  // The pointer refers into `parsed`, so it is valid only while that variant lives; it is null
  // when parsing produced a Cli.
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    // The texts themselves are left out; the row only tells which of the two streams has something
    // to print. A usage error reads "exit 2 err" and a help request "exit 0 out".
    return "exit " + std::to_string(exit->status) + (exit->out.empty() ? "" : " out") +
           (exit->err.empty() ? "" : " err");
  }
  const Cli& cli = std::get<Cli>(parsed);
  // Verbosity and directory are printed even at their defaults, while quiet and the log format
  // show up only when changed. An absent directory gives "dir=-" and an empty one "dir=", so the
  // two can be told apart.
  std::string out = "v=" + std::to_string(cli.verbosity) + (cli.quiet ? " q" : "") +
                    (cli.log_format == LogFormat::Json ? " log=json" : "") +
                    " dir=" + cli.config_dir.value_or("-");
  if (const auto* ingest = std::get_if<commands::IngestOpts>(&cli.command)) {
    const commands::WalkOpts& walk = ingest->walk;
    const tesmo::engine::RunRequest& run = walk.run;
    // The batch size is printed even at its default, which is why a bare "ingest" row ends in
    // "batch=1000".
    out += " ingest data=" + run.data_dir.value_or("-") +
           " batch=" + std::to_string(run.batch_size);
    // Names are printed in the order they are held, repeats included, so "--dataset b --dataset a
    // --dataset b" has to give three entries in that order.
    for (const std::string& name : run.datasets) out += " dataset=" + name;
    // Auto prints nothing, so "--progress auto" must give the same text as leaving the option out.
    if (walk.progress != commands::ProgressMode::Auto) {
      out += walk.progress == commands::ProgressMode::Always ? " progress" : " no-progress";
    }
    if (walk.report_json) out += " json=" + *walk.report_json;
    // This flag is on by default and --keep-superseded turns it off, hence the negation.
    if (!run.mirror.remove_superseded) out += " keep-superseded";
    if (run.mirror.prune) out += " prune";
    // Printed apart from prune so that a row can show both flags: "--prune-force" alone must give
    // " prune force", which means the parser turns pruning on with it.
    if (run.mirror.prune_force) out += " force";
    // Options at their defaults are left out.
    if (run.walk_threads != 16) out += " walk=" + std::to_string(run.walk_threads);
    // The 1 here, like the 16 for the walk threads, repeats the parser's default. If a default
    // changes, this number must change with it, or the rows without the option gain an extra word.
    if (run.in_flight != 1) out += " in_flight=" + std::to_string(run.in_flight);
    if (run.commit == tesmo::index::CommitMode::End) out += " commit=end";
  } else if (const auto* catalog = std::get_if<commands::CatalogOpts>(&cli.command)) {
    // catalog holds the same WalkOpts as ingest, but only the data directory, datasets, report
    // file and walk threads are printed for it. A new option of catalog needs a line here before a
    // row can check it.
    const commands::WalkOpts& walk = catalog->walk;
    out += " catalog out=" + catalog->output + " data=" + walk.run.data_dir.value_or("-");
    for (const std::string& name : walk.run.datasets) out += " dataset=" + name;
    if (walk.report_json) out += " json=" + *walk.report_json;
    if (walk.run.walk_threads != 16) out += " walk=" + std::to_string(walk.run.walk_threads);
  } else if (const auto* del = std::get_if<DeleteArgs>(&cli.command)) {
    out += " delete path=" + del->path + (del->yes ? " yes" : "");
  } else if (const auto* explain = std::get_if<ExplainArgs>(&cli.command)) {
    out += " explain";
    for (const std::string& path : explain->paths) out += " " + path;
  } else if (const auto* datasets = std::get_if<DatasetsArgs>(&cli.command)) {
    out += datasets->json ? " datasets json" : " datasets";
  } else {
    // The last alternative is assumed here: std::get throws std::bad_variant_access if the command
    // is of a type with no branch above. The shell is printed as its enum value, so the completion
    // rows, from bash as 0 to zsh as 4, depend on the order of the enumerators.
    out += " completion " + std::to_string(static_cast<int>(std::get<CompletionArgs>(cli.command).shell));
  }
  return out;
}

// The problem a usage error names, before what follows every usage error;
// "not a usage error" when `args` parse or end otherwise.
std::string usage_problem(const std::vector<std::string>& args) {
  // Kept in a local variable because `exit` points into it.
  const auto parsed = parse(args);
  const auto* exit = std::get_if<ParseExit>(&parsed);
  if (exit == nullptr || exit->status != 2) return "not a usage error";
  // The cut falls on the newline of the blank line before the marker, so the message keeps its own
  // line end: "error: x\n\nFor more information" becomes "error: x\n". Without the marker find
  // returns npos and the whole text is returned.
  return exit->err.substr(0, exit->err.find("\nFor more information"));
}

// A value inherited from the shell that starts the tests would otherwise replace the "dir=-" that
// most rows expect.
class CliParse : public ::testing::Test {
 protected:
  // The variable is read from the process environment; keep it out.
  void SetUp() override { unsetenv("ORBALIS_CONFIG_DIR"); }
  // Runs after a failed assertion too, so a value set by ConfigDirFromEnvironment does not reach
  // the tests that follow. The variable is removed, not put back to what it was before.
  void TearDown() override { unsetenv("ORBALIS_CONFIG_DIR"); }
};

TEST_F(CliParse, Table) {
  // Numeric options are tried on both sides of their limits: 1 and 256 pass for --walk-threads
  // while 0 and 257 do not, and 18446744073709551615, which is 2^64 - 1, passes for --batch-size
  // while the next number does not. The program's own options count only before the subcommand, so
  // "-v ingest" style rows parse and "ingest -v" is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"ingest", "v=0 dir=- ingest data=- batch=1000"},
      {"-vvvv ingest", "v=4 dir=- ingest data=- batch=1000"},
      {"-v -v --config-dir /c ingest --data-dir d --batch-size 0", "v=2 dir=/c ingest data=d batch=0"},
      {"ingest --batch-size=18446744073709551615", "v=0 dir=- ingest data=- batch=18446744073709551615"},
      {"ingest --keep-superseded --prune", "v=0 dir=- ingest data=- batch=1000 keep-superseded prune"},
      {"ingest --prune-force", "v=0 dir=- ingest data=- batch=1000 prune force"},
      {"ingest --walk-threads 1", "v=0 dir=- ingest data=- batch=1000 walk=1"},
      {"ingest --walk-threads=256", "v=0 dir=- ingest data=- batch=1000 walk=256"},
      {"ingest --in-flight 8 --commit end", "v=0 dir=- ingest data=- batch=1000 in_flight=8 commit=end"},
      {"ingest --in-flight 1 --commit each", "v=0 dir=- ingest data=- batch=1000"},
      {"catalog --output c", "v=0 dir=- catalog out=c data=-"},
      {"catalog --output c --walk-threads 1", "v=0 dir=- catalog out=c data=- walk=1"},
      {"catalog --output c --walk-threads=256", "v=0 dir=- catalog out=c data=- walk=256"},
      {"ingest --in-flight 64", "v=0 dir=- ingest data=- batch=1000 in_flight=64"},
      {"catalog --output c --dataset a --report-json r.json", "v=0 dir=- catalog out=c data=- dataset=a json=r.json"},
      {"delete -y /data/x", "v=0 dir=- delete path=/data/x yes"},
      {"delete rel/x", "v=0 dir=- delete path=rel/x"},
      {"ingest --dataset b --dataset a --dataset b", "v=0 dir=- ingest data=- batch=1000 dataset=b dataset=a dataset=b"},
      {"ingest --progress always --report-json r.json", "v=0 dir=- ingest data=- batch=1000 progress json=r.json"},
      {"ingest --progress=never", "v=0 dir=- ingest data=- batch=1000 no-progress"},
      {"ingest --progress auto", "v=0 dir=- ingest data=- batch=1000"},
      {"explain a/x.nc - /b", "v=0 dir=- explain a/x.nc - /b"},
      {"explain x", "v=0 dir=- explain x"},
      {"completion bash", "v=0 dir=- completion 0"},
      {"completion elvish", "v=0 dir=- completion 1"},
      {"completion fish", "v=0 dir=- completion 2"},
      {"completion powershell", "v=0 dir=- completion 3"},
      {"completion zsh", "v=0 dir=- completion 4"},
      {"datasets", "v=0 dir=- datasets"},
      {"-q --log-format=json datasets --json", "v=0 q log=json dir=- datasets json"},
      {"--log-format json ingest", "v=0 log=json dir=- ingest data=- batch=1000"},
      {"--log-format text -q ingest", "v=0 q dir=- ingest data=- batch=1000"},
      // Help and version end the run with status 0 on standard output.
      {"--help", "exit 0 out"},
      {"-h", "exit 0 out"},
      {"ingest --help", "exit 0 out"},
      {"help", "exit 0 out"},
      {"help delete", "exit 0 out"},
      {"-V", "exit 0 out"},
      {"--version", "exit 0 out"},
      // No subcommand: the help on standard error, status 2.
      {"", "exit 2 err"},
      {"-v", "exit 2 err"},
      // Usage errors.
      {"ingest -v", "exit 2 err"},
      {"-q -v ingest", "exit 2 err"},
      {"-vq ingest", "exit 2 err"},
      {"ingest -q", "exit 2 err"},
      {"--log-format xml ingest", "exit 2 err"},
      {"ingest --log-format json", "exit 2 err"},
      {"datasets --json=yes", "exit 2 err"},
      {"datasets extra", "exit 2 err"},
      {"ingest --config-dir /c", "exit 2 err"},
      {"ingest --batch-size -1", "exit 2 err"},
      {"ingest --batch-size 0x10", "exit 2 err"},
      {"ingest --batch-size +5", "exit 2 err"},
      {"ingest --batch-size 1e3", "exit 2 err"},
      {"ingest --batch-size 18446744073709551616", "exit 2 err"},
      {"ingest --batch-size", "exit 2 err"},
      {"ingest --walk-threads 0", "exit 2 err"},
      {"ingest --walk-threads 257", "exit 2 err"},
      {"ingest --in-flight 65", "exit 2 err"},
      {"ingest --walk-threads 4294967296", "exit 2 err"},
      {"ingest --walk-threads +2", "exit 2 err"},
      {"ingest --walk-threads", "exit 2 err"},
      {"catalog --output c --walk-threads 0", "exit 2 err"},
      {"catalog --output c --walk-threads 4294967296", "exit 2 err"},
      {"catalog --output c --walk-threads +2", "exit 2 err"},
      {"catalog --output c --walk-threads 0x10", "exit 2 err"},
      {"catalog --output c --walk-threads", "exit 2 err"},
      {"catalog --output c --in-flight 2", "exit 2 err"},
      {"ingest --in-flight 0", "exit 2 err"},
      {"ingest --in-flight x", "exit 2 err"},
      {"ingest --commit never", "exit 2 err"},
      {"ingest --commit", "exit 2 err"},
      {"delete -y", "exit 2 err"},
      {"delete --yes /x", "exit 2 err"},
      {"delete -y=true /x", "exit 2 err"},
      {"delete -ytrue /x", "exit 2 err"},
      {"ingest --dataset a --data-dir d", "exit 2 err"},
      {"ingest --data-dir d --dataset a", "exit 2 err"},
      {"ingest --dataset", "exit 2 err"},
      {"ingest --progress sometimes", "exit 2 err"},
      {"ingest --progress always --progress never", "exit 2 err"},
      {"explain", "exit 2 err"},
      {"explain --help", "exit 0 out"},
      {"completion", "exit 2 err"},
      {"completion tcsh", "exit 2 err"},
      {"help nothing", "exit 2 err"},
      {"frobnicate", "exit 2 err"},
      {"-V ingest", "exit 0 out"},
  };
  for (const auto& [line, expected] : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed line tells which row
    // failed.
    EXPECT_EQ(dump(parse(split(line))), expected) << line;
  }
}

// A word where the subcommand stands that names none is refused with the
// subcommand it most likely meant, also after the program's options and in
// `help`; a word close to none gets no guess.
TEST_F(CliParse, UnknownSubcommandSuggestsTheNearest) {
  // The expected text is the whole problem, so the "frobnicate" row also proves that no "did you
  // mean" line follows it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"ingst"}, "error: unrecognized subcommand 'ingst'\n  did you mean 'ingest'?\n"},
      {{"-v", "--config-dir", "/c", "--log-format", "json", "dataset"},
       "error: unrecognized subcommand 'dataset'\n  did you mean 'datasets'?\n"},
      {{"delte", "-y", "/data"}, "error: unrecognized subcommand 'delte'\n  did you mean 'delete'?\n"},
      {{"help", "catlog"}, "error: unrecognized subcommand 'catlog'\n  did you mean 'catalog'?\n"},
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'\n"},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(usage_problem(args), expected);
}

// catalog takes --walk-threads as ingest does, with the same refusals.
TEST_F(CliParse, CatalogWalkThreadsErrorsAreThoseOfIngest) {
  // The empty value is the reason for passing vectors here, since split cannot produce an empty
  // word.
  for (const char* value : {"0", "-1", "+2", "0x10", "4294967296", ""}) {
    const auto ingest = parse({"ingest", "--walk-threads", value});
    // --output is given so that the thread count is the only thing wrong with the command line.
    const auto catalog = parse({"catalog", "--output", "c", "--walk-threads", value});
    // Stops the test before std::get, which throws when the variant holds a Cli.
    ASSERT_TRUE(std::holds_alternative<ParseExit>(catalog)) << value;
    EXPECT_EQ(std::get<ParseExit>(catalog).status, 2) << value;
    // The same error; the form shown after it names each one's subcommand.
    const auto first_lines = [](const std::string& err) { return err.substr(0, err.rfind("Usage: ")); };
    // Both texts are cut at their last "Usage: ", because the form after it contains the
    // subcommand's name and would differ.
    EXPECT_EQ(first_lines(std::get<ParseExit>(catalog).err),
              first_lines(std::get<ParseExit>(ingest).err))
        << value;
  }
}

// A refused number says what the option takes: a count out of its range
// by naming the range, any other problem on a line after it.
TEST_F(CliParse, RefusedNumbersSayWhatIsAllowed) {
  // Conversion comes before the range check. 1000 fits in 32 bits and fails only the range, which
  // gives one line; 4294967296 is 2^32 and does not fit, so the reason comes first and the range
  // on the next line. --batch-size has no narrower range than its 64-bit type, so its second line
  // states the limits of that type.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"ingest", "--walk-threads", "0"},
       "error: --walk-threads: --walk-threads must be between 1 and 256\n"},
      {{"ingest", "--walk-threads", "257"},
       "error: --walk-threads: --walk-threads must be between 1 and 256\n"},
      {{"catalog", "--output", "c", "--walk-threads", "0"},
       "error: --walk-threads: --walk-threads must be between 1 and 256\n"},
      {{"catalog", "--output", "c", "--walk-threads", "1000"},
       "error: --walk-threads: --walk-threads must be between 1 and 256\n"},
      {{"ingest", "--in-flight", "0"}, "error: --in-flight: --in-flight must be between 1 and 64\n"},
      {{"ingest", "--in-flight", "65"}, "error: --in-flight: --in-flight must be between 1 and 64\n"},
      {{"ingest", "--in-flight", "x"},
       "error: --in-flight: invalid digit found in 'x'\n  --in-flight must be between 1 and 64\n"},
      {{"ingest", "--walk-threads", "4294967296"},
       "error: --walk-threads: '4294967296' is too large for an unsigned 32-bit integer\n"
       "  --walk-threads must be between 1 and 256\n"},
      {{"ingest", "--batch-size", "-1"},
       "error: --batch-size: invalid digit found in '-1'\n"
       "  --batch-size is a whole number from 0 to 18446744073709551615\n"},
      {{"ingest", "--batch-size", "18446744073709551616"},
       "error: --batch-size: '18446744073709551616' is too large for an unsigned 64-bit integer\n"
       "  --batch-size is a whole number from 0 to 18446744073709551615\n"},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(usage_problem(args), expected);
}

TEST_F(CliParse, EmptyArgumentsAreValues) {
  // An empty --config-dir is kept as a value, "dir=" and not "dir=-". An empty environment
  // variable is treated differently, as ConfigDirFromEnvironment shows.
  EXPECT_EQ(dump(parse({"--config-dir", "", "delete", "x"})), "v=0 dir= delete path=x");
}

TEST_F(CliParse, DeletePathThatNamesEverythingIsRefused) {
  // An empty path or one made of slashes alone has no component that narrows the delete. It is
  // refused even with -y, which skips the confirmation.
  for (const char* path : {"", "/", "////"}) {
    EXPECT_EQ(dump(parse({"delete", "-y", path})), "exit 2 err") << path;
  }
  // A path with a component is accepted, and its trailing slash is kept as typed.
  EXPECT_EQ(dump(parse({"delete", "/d/"})), "v=0 dir=- delete path=/d/");
}

TEST_F(CliParse, PathMustBeUtf8) {
  // In UTF-8 the byte E9 opens a three-byte sequence, so at the end of the text it is invalid. The
  // pair C3 A9 on the next line is the valid encoding of the same letter.
  EXPECT_EQ(dump(parse({"delete", "/data/caf\xE9"})), "exit 2 err");
  EXPECT_EQ(dump(parse({"delete", "/data/caf\xC3\xA9"})), "v=0 dir=- delete path=/data/caf\xC3\xA9");
  // The configuration directory is any bytes.
  EXPECT_EQ(dump(parse({"--config-dir", "/c\xE9", "ingest"})),
            "v=0 dir=/c\xE9 ingest data=- batch=1000");
}

TEST_F(CliParse, ConfigDirFromEnvironment) {
  // The last argument makes setenv overwrite an existing value. The two checks that follow show
  // the variable filling in for a missing option and then losing to a given one.
  setenv("ORBALIS_CONFIG_DIR", "/from/env", 1);
  EXPECT_EQ(dump(parse({"ingest"})), "v=0 dir=/from/env ingest data=- batch=1000");
  EXPECT_EQ(dump(parse({"--config-dir", "/given", "ingest"})),
            "v=0 dir=/given ingest data=- batch=1000");
  // A variable that is set but empty counts as absent, so the directory is "-" again.
  setenv("ORBALIS_CONFIG_DIR", "", 1);
  EXPECT_EQ(dump(parse({"ingest"})), "v=0 dir=- ingest data=- batch=1000");
}

TEST_F(CliParse, HelpTexts) {
  // Copies the exit out of the temporary variant, so that `root` can still be used further down.
  // If parse returned a Cli, std::get would throw and fail the test.
  const auto root = std::get<ParseExit>(parse({"--help"}));
  for (const char* text : {"Log level to use, defaults to warning (0) up to trace (3+).",
                           "ORBALIS_CONFIG_DIR", "Print help information",
                           "Print version information", "Ingest DRS-like file paths into Solr",
                           "Delete file metadata from Solr",
                           "Creates a completion script for the given shell and prints it to stdout",
                           "Print this message or the help of the given subcommand(s)"}) {
    EXPECT_NE(root.out.find(text), std::string::npos) << text;
  }
  const auto ingest = std::get<ParseExit>(parse({"help", "ingest"}));
  // `help X` shows what `X --help` shows.
  EXPECT_EQ(ingest.out, std::get<ParseExit>(parse({"ingest", "--help"})).out);
  EXPECT_NE(ingest.out.find("1000"), std::string::npos);
  EXPECT_NE(ingest.out.find("Size of batches to send to solr"), std::string::npos);
  const auto del = std::get<ParseExit>(parse({"delete", "-h"}));
  EXPECT_NE(del.out.find("Skip confirmation before sending delete query."), std::string::npos);
  // The version is compared in full, so this line has to change together with the program's
  // version.
  EXPECT_EQ(std::get<ParseExit>(parse({"-V"})).out, "tesmo-ingest 0.5.3\n");
  // Without a subcommand the same help goes to standard error, with the form
  // of a command line last.
  EXPECT_EQ(std::get<ParseExit>(parse({})).err,
            root.out + "\nUsage: tesmo-ingest [-v...|-q] [--config-dir <CONFIG_DIR>] [--color <WHEN>] "
                       "[--log-format <FORMAT>] <SUBCOMMAND>\n");
  // A usage error ends with the form: the program's options before the
  // subcommand.
  const std::string misplaced = std::get<ParseExit>(parse({"ingest", "-v"})).err;
  // Takes the last line of the text. The search starts at size - 2 to skip the final newline: in
  // "a\nUsage\n", of 8 characters, it starts at 6, finds the newline at 1, and the line begins at
  // 2.
  EXPECT_EQ(misplaced.substr(misplaced.rfind('\n', misplaced.size() - 2) + 1),
            "Usage: tesmo-ingest [-v...|-q] [--config-dir <CONFIG_DIR>] [--color <WHEN>] "
            "[--log-format <FORMAT>] ingest [OPTIONS]\n");
}

// An environment with fixed variables and password-database entry.
Environment fake(std::map<std::string, std::string> vars, std::optional<std::string> passwd) {
  Environment env;
  // The map is captured by value because the returned Environment outlives the parameter. An unset
  // variable gives nullopt and an empty one gives "", so the tests can tell the two apart.
  env.var = [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  // nullopt stands for a user without an entry in the password database.
  env.passwd_home = [passwd] { return passwd; };
  return env;
}

// The order under test is the given directory, XDG_CONFIG_HOME, HOME, then the password database.
// A given directory is used as it stands, even a relative one, while XDG_CONFIG_HOME gets "/tesmo"
// appended and a home directory "/.config/tesmo".
TEST(ConfigDir, Resolution) {
  struct Case {
    std::optional<std::string> given;
    std::map<std::string, std::string> vars;
    std::optional<std::string> passwd;
    std::string expected;
  };
  // Rows set lower-ranked sources as well, to show that they lose: with "/x", "/h" and "/pw" all
  // present the result is "/x/tesmo". The home "/h/" must not lead to a double slash.
  const Case cases[] = {
      {"rel/dir", {{"XDG_CONFIG_HOME", "/x"}}, "/pw", "rel/dir"},
      {std::nullopt, {{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/pw", "/x/tesmo"},
      // A relative XDG_CONFIG_HOME is ignored, as is an empty one.
      {std::nullopt, {{"XDG_CONFIG_HOME", "x"}, {"HOME", "/h"}}, "/pw", "/h/.config/tesmo"},
      {std::nullopt, {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/pw", "/h/.config/tesmo"},
      {std::nullopt, {{"HOME", "/h/"}}, "/pw", "/h/.config/tesmo"},
      // HOME empty or unset: the password database.
      {std::nullopt, {{"HOME", ""}}, "/pw", "/pw/.config/tesmo"},
      {std::nullopt, {}, "/pw", "/pw/.config/tesmo"},
  };
  for (const Case& c : cases) {
    auto dir = resolve_config_dir(c.given, fake(c.vars, c.passwd));
    // The result has to hold a directory before the next line dereferences it.
    ASSERT_TRUE(dir) << c.expected;
    EXPECT_EQ(*dir, c.expected);
  }
  // With nothing given, HOME empty and no password entry, no source is left, and the result is an
  // error, not a guessed path.
  auto none = resolve_config_dir(std::nullopt, fake({{"HOME", ""}}, std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no config dir given and no valid home directory found");
}

TEST(ConfigDir, PasswordDatabaseOfThisUser) {
  // Reads the real password database, so the user running the tests needs an entry there with a
  // home directory; under a user id without one this test fails.
  const auto home = system_environment().passwd_home();
  ASSERT_TRUE(home);
  EXPECT_FALSE(home->empty());
}

}  // namespace
}  // namespace tesmo_ingest::cli
