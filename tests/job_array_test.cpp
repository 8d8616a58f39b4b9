// The Slurm job array of the README, run as it is written: its two scripts
// are taken from README.md, submit.sh runs with a stand-in `sbatch` that
// records how it was called, and ingest-array.sh runs once for every index
// of the array it was given, with the variables Slurm sets for a task.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmip5_cases.h"
#include "files.h"
#include "output.h"
#include "process.h"
#include "site.h"
#include "solr_server.h"
#include "temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::split_lines;

// The fenced ```bash block of `markdown` whose second line begins with
// "# {name}:"; empty when there is none.
std::string script_named(const std::string& markdown, const std::string& name) {
  const std::string fence = "```bash\n";
  for (std::size_t at = markdown.find(fence); at != std::string::npos;
       at = markdown.find(fence, at + 1)) {
    const std::size_t begin = at + fence.size();
    const std::size_t end = markdown.find("```\n", begin);
    if (end == std::string::npos) break;
    const std::string block = markdown.substr(begin, end - begin);
    const std::vector<std::string> lines = split_lines(block);
    if (lines.size() > 1 && lines[1].starts_with("# " + name + ":")) return block;
  }
  return "";
}

// `sbatch` as the scripts meet it: it says what it was called with, one
// argument per line, and answers as Slurm does.
constexpr const char* kStandInSbatch = R"(#!/bin/bash
printf '%s\n' "$@" > "$SBATCH_CALLED_WITH"
echo "Submitted batch job 4242"
)";

class JobArray : public ::testing::Test {
 protected:
  JobArray() : site_(solr_.port()) {
    site_.file("alpha/" + testing_support::esgf("A", "v1", "tas"));
    site_.file("alpha-old/" + testing_support::esgf("A", "v1", "pr"));
    site_.file("obs/ERA5/reanalysis/tas/tas_r1_197901-201912.nc");
    write_datasets("");
    const std::string readme = testing_support::read_file(testing_support::source_dir() + "/README.md");
    job_.write("submit.sh", script_named(readme, "submit.sh"));
    job_.write("ingest-array.sh", script_named(readme, "ingest-array.sh"));
    bin_.write("sbatch", kStandInSbatch);
    EXPECT_EQ(::chmod(bin_.sub("sbatch").c_str(), 0755), 0);
    EXPECT_EQ(::symlink(testing_support::tesmo_ingest_binary().c_str(),
                        bin_.sub("tesmo-ingest").c_str()),
              0);
  }

  // The datasets, with `first` in front of them: one with a sub-table, two
  // whose roots share a prefix, and one whose root is missing.
  void write_datasets(const std::string& first) const {
    site_.write_datasets(
        first + "[alpha]\nroot_dir = \"" + site_.data("alpha") + "\"\ndrs_format = \"cmip5\"\n" +
        "[alpha-old]\nroot_dir = \"" + site_.data("alpha-old") + "\"\ndrs_format = \"cmip5\"\n" +
        "[gone]\nroot_dir = \"" + site_.data("gone") + "\"\ndrs_format = \"cmip5\"\n" +
        "[obs]\nroot_dir = \"" + site_.data("obs") +
        "\"\ndrs_format = \"custom\"\n"
        "parts_dir = [\"model\", \"experiment\", \"variable\"]\n"
        "parts_file_name = [\"variable\", \"ensemble\", \"time\"]\n"
        "[obs.defaults]\nproject = \"obs\"\nproduct = \"reanalysis\"\ninstitute = \"ECMWF\"\n"
        "time_frequency = \"mon\"\n"
        "realm = \"atmos\"\ncmor_table = \"Amon\"\n");
  }

  // A clean environment as a login shell of the site has it, with `extra`.
  ProcessOptions environment(std::map<std::string, std::optional<std::string>> extra) const {
    ProcessOptions options;
    options.clear_env = true;
    options.env = {{"PATH", bin_.path() + ":/usr/bin:/bin"},
                   {"HOME", job_.path()},
                   {"NO_COLOR", "1"},
                   {"ORBALIS_CONFIG_DIR", site_.config_dir()}};
    for (auto& [name, value] : extra) options.env[name] = value;
    options.cwd = job_.path();
    return options;
  }

  testing_support::SolrServer solr_;
  testing_support::Site site_;
  testing_support::TempDir job_, bin_;
};

TEST_F(JobArray, RecipeRunsAsWritten) {
  const std::string task_script = testing_support::read_file(job_.sub("ingest-array.sh"));
  ASSERT_FALSE(task_script.empty()) << "README.md has no ingest-array.sh";
  ASSERT_FALSE(testing_support::read_file(job_.sub("submit.sh")).empty())
      << "README.md has no submit.sh";
  // Slurm reads #SBATCH lines only before the first command; the output
  // goes to a file per task.
  bool commands_begun = false;
  bool output_per_task = false;
  for (const std::string& line : split_lines(task_script)) {
    if (line.starts_with("#SBATCH")) {
      EXPECT_FALSE(commands_begun) << line;
      output_per_task = output_per_task || (line.starts_with("#SBATCH --output=") &&
                                            line.find("%A") != std::string::npos &&
                                            line.find("%a") != std::string::npos);
    } else if (!line.empty() && !line.starts_with("#")) {
      commands_begun = true;
    }
  }
  EXPECT_TRUE(output_per_task) << task_script;

  ProcessOptions submit = environment({{"SBATCH_CALLED_WITH", job_.sub("sbatch.args")}});
  submit.args = {"submit.sh"};
  const ProcessResult submitted = testing_support::run_process("/bin/bash", submit);
  ASSERT_EQ(submitted.status, 0) << submitted.out << submitted.err;
  EXPECT_EQ(submitted.out, "Submitted batch job 4242\n");
  EXPECT_EQ(testing_support::read_file(job_.sub("datasets.txt")), "alpha\nalpha-old\ngone\nobs\n");
  const std::vector<std::string> sbatch = split_lines(testing_support::read_file(job_.sub("sbatch.args")));
  ASSERT_EQ(sbatch.size(), 3u);
  EXPECT_EQ(sbatch[0], "--array=0-3");
  const std::string exported = "--export=ALL,TESMO_INGEST=";
  ASSERT_TRUE(sbatch[1].starts_with(exported)) << sbatch[1];
  const std::string binary = sbatch[1].substr(exported.size());
  EXPECT_EQ(binary, bin_.sub("tesmo-ingest"));
  EXPECT_EQ(sbatch[2], "ingest-array.sh");

  // A dataset configured after the submission shifts no task.
  site_.file("new/" + testing_support::esgf("N", "v1", "tas"));
  write_datasets("[new]\nroot_dir = \"" + site_.data("new") + "\"\ndrs_format = \"cmip5\"\n");

  const std::vector<std::pair<std::string, int>> tasks = {
      {"alpha", 0}, {"alpha-old", 0}, {"gone", 1}, {"obs", 0}};
  for (std::size_t index = 0; index < tasks.size(); ++index) {
    const auto& [name, status] = tasks[index];
    ProcessOptions task = environment({{"SLURM_ARRAY_TASK_ID", std::to_string(index)},
                                       {"SLURM_ARRAY_JOB_ID", "4242"},
                                       {"SLURM_JOB_ID", std::to_string(4243 + index)},
                                       {"SLURM_ARRAY_TASK_COUNT", "4"},
                                       {"TESMO_INGEST", binary}});
    task.args = {"ingest-array.sh"};
    const ProcessResult run = testing_support::run_process("/bin/bash", task);
    EXPECT_EQ(run.status, status) << name << "\n" << run.out << run.err;
    const nlohmann::json report =
        nlohmann::json::parse(testing_support::read_file(job_.sub("reports/" + name + ".json")));
    ASSERT_EQ(report.at("datasets").size(), 1u) << name;
    EXPECT_EQ(report.at("datasets").at(0).at("name"), name);
    EXPECT_EQ(report.at("datasets").at(0).at("status"), status == 0 ? "ok" : "failed") << name;
    if (status == 0) {
      EXPECT_EQ(report.at("datasets").at(0).at("sent"), 1) << name;
    }
  }
  EXPECT_EQ(solr_.files("files").size(), 3u);
  for (const std::string& file : solr_.files("files")) {
    EXPECT_THAT(file, ::testing::Not(HasSubstr("/new/"))) << file;
  }

  // An index beyond the list fails its task with a message.
  ProcessOptions beyond = environment({{"SLURM_ARRAY_TASK_ID", "4"}, {"TESMO_INGEST", binary}});
  beyond.args = {"ingest-array.sh"};
  const ProcessResult past = testing_support::run_process("/bin/bash", beyond);
  EXPECT_EQ(past.status, 1);
  EXPECT_THAT(past.err, HasSubstr("datasets.txt has no line 5"));
}

}  // namespace
