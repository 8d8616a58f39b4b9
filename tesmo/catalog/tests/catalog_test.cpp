/*
 * Checks the text of catalogue rows, the JSON descriptor beside them, and the life of an output
 * from create() through its parts to publish(). The records are built in memory under made-up
 * paths; only the catalogue itself is written, into a temporary directory. walk_into() stands in
 * for the walk: it offers each versioned record to one map of latest versions, adds the rows with
 * the decisions of that moment and finishes the part with the final map. The published files are
 * then read back and compared as text, so a change of column order, quoting or grouping shows up
 * here.
 */
#include "files.h"
#include "tesmo/catalog/catalog.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "files.h"
#include "temp_dir.h"
#include "base/log.h"

namespace tesmo::catalog {
namespace {

using ::testing::ElementsAre;
using testing_support::TempDir;
using testing_support::entry_names;
using testing_support::gunzip;
using testing_support::read_file;

// Ends with its line break, so that expected rows can be appended to it directly.
constexpr std::string_view kHeader =
    "path,dataset,project,product,institute,model,experiment,time_frequency,realm,cmor_table,"
    "ensemble,variable,version,time_start,time_end,latest,member_id,grid_label,group_id,region\n";

// A line of the table without its last four columns (member_id,
// grid_label, group_id, region), none of which holds a comma here.
std::string first_columns(const std::string& line) {
  // Cuts from the right because a quoted path at the front may hold commas of its own. Each search
  // starts one character before the comma found last, or it would find that comma again. For a
  // line ending in ",true,r1i1p1,,ds.x," the four steps drop region, group_id, grid_label and
  // member_id, and the result ends in ",true", the column latest. The line must come without its
  // line break and hold at least four commas.
  std::size_t end = line.size();
  for (int i = 0; i < 4; ++i) end = line.rfind(',', end - 1);
  return line.substr(0, end);
}

// A dataset whose layout reads rows such as "/v1/tas.nc": the version
// directory and the variable, every other field a default.
layout::Dataset versioned_dataset(std::string name) {
  layout::CustomLayout layout;
  layout.parts_dir = {"version"};
  layout.parts_file_name = {"variable"};
  // The same nine values as record() sets; change them in both places, so that a dataset and its
  // records keep describing the same data.
  layout.defaults = {{"project", "cmip5"},         {"product", "output1"}, {"institute", "NCC"},
                     {"model", "NorESM1-M"},       {"experiment", "historical"},
                     {"time_frequency", "mon"},    {"realm", "atmos"},     {"cmor_table", "Amon"},
                     {"ensemble", "r1i1p1"}};
  return layout::Dataset{std::move(name), "/", layout::Specification{std::move(layout)}};
}

::drs::PartialDateTime ym(int32_t year, uint32_t month) {
  ::drs::PartialDateTime d;
  // The finer fields stay unset, which is why the row shows 1850-01 without a day.
  d.year = year;
  d.month = month;
  return d;
}

// `version` has three cases that the tests keep apart: a name, an empty string (present but empty)
// and nullopt (none at all). The time range and the identity's own fields stay unset, so
// time_start, time_end, grid_label and region come out empty unless a test fills them.
layout::Metadata record(std::string path, std::optional<std::string> version, std::string variable = "tas") {
  layout::Metadata m;
  m.path = std::move(path);
  m.project = "cmip5";
  m.product = "output1";
  m.institute = "NCC";
  m.model = "NorESM1-M";
  m.experiment = "historical";
  m.time_frequency = "mon";
  m.realm = "atmos";
  m.cmor_table = "Amon";
  m.ensemble = "r1i1p1";
  m.variable = std::move(variable);
  m.version = std::move(version);
  return m;
}

TEST(CatalogRow, ColumnsAndQuoting) {
  // The literal is split before "e.nc" because a hex escape takes in every hex digit that follows:
  // \x9f and a joined "e" would be read as one escape.
  layout::Metadata full = record("/d/a,b/\"q\"/Gr\xc3\xb6\xc3\x9f" "e.nc", "v20120412");
  full.time_range = layout::TimeRange{ym(1850, 1), ym(2005, 12)};
  layout::Metadata bare = record("/d/x.nc", std::nullopt);
  // Differs from `bare` in two places of the row: the version column is "" instead of nothing, and
  // group_id ends in a dot, since the empty version is still joined to it.
  layout::Metadata empty_version = record("/d/y.nc", "");
  // A CMIP7 record: its region and grid label are in the identity alone.
  layout::Metadata cmip7 = record("/d/z.nc", "v20250622");
  // The region shows up twice in the expected row: inside group_id, before the grid label, and in
  // the last column.
  cmip7.project = "CMIP7";
  cmip7.cmor_table = "tavg-h2m-hxy-u";
  cmip7.ensemble = "r1i201001bp1f1";
  cmip7.identity.region = "glb";
  cmip7.identity.grid_label = "g121";

  // In these rows group_id joins the dataset name and the fields from project to ensemble with
  // dots, then region and grid label where set, then the version. The variable is left out, so
  // files of different variables in one version share a group, which the descriptor's union over
  // `variable` relies on.
  const struct {
    const layout::Metadata* record;
    bool latest;
    std::string_view row;
  } cases[] = {
      {&full, true,
       "\"/d/a,b/\"\"q\"\"/Gr\xc3\xb6\xc3\x9f" "e.nc\",ds,cmip5,output1,NCC,NorESM1-M,historical,mon,"
       "atmos,Amon,r1i1p1,tas,v20120412,1850-01,2005-12,true,r1i1p1,,"
       "ds.cmip5.output1.NCC.NorESM1-M.historical.mon.atmos.Amon.r1i1p1.v20120412,\n"},
      {&bare, false,
       "/d/x.nc,ds,cmip5,output1,NCC,NorESM1-M,historical,mon,atmos,Amon,r1i1p1,tas,,,,false,"
       "r1i1p1,,ds.cmip5.output1.NCC.NorESM1-M.historical.mon.atmos.Amon.r1i1p1,\n"},
      {&empty_version, true,
       "/d/y.nc,ds,cmip5,output1,NCC,NorESM1-M,historical,mon,atmos,Amon,r1i1p1,tas,\"\",,,true,"
       "r1i1p1,,ds.cmip5.output1.NCC.NorESM1-M.historical.mon.atmos.Amon.r1i1p1.,\n"},
      {&cmip7, true,
       "/d/z.nc,ds,CMIP7,output1,NCC,NorESM1-M,historical,mon,atmos,tavg-h2m-hxy-u,"
       "r1i201001bp1f1,tas,v20250622,,,true,r1i201001bp1f1,g121,"
       "ds.CMIP7.output1.NCC.NorESM1-M.historical.mon.atmos.tavg-h2m-hxy-u.r1i201001bp1f1.glb."
       "g121.v20250622,glb\n"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, since the row is appended to what is there.
    std::string out;
    append_catalog_row(out, *c.record, "ds", c.latest);
    EXPECT_EQ(out, c.row);
  }
}

TEST(CatalogDescriptor, FieldsOfTheCollection) {
  CatalogDescription d;
  d.id = "archive";
  d.catalog_file = "archive.csv.gz";
  d.datasets = {"cmip5", "cordex"};
  // Lists 19 of the 20 columns as attributes; the remaining one, path, is named under "assets"
  // instead.
  const auto expected = nlohmann::json::parse(R"({
    "esmcat_version": "0.1.0",
    "id": "archive",
    "description": "Files of the datasets cmip5, cordex, catalogued by tesmo-ingest",
    "catalog_file": "archive.csv.gz",
    "attributes": [
      {"column_name": "dataset"}, {"column_name": "project"}, {"column_name": "product"},
      {"column_name": "institute"}, {"column_name": "model"}, {"column_name": "experiment"},
      {"column_name": "time_frequency"}, {"column_name": "realm"}, {"column_name": "cmor_table"},
      {"column_name": "ensemble"}, {"column_name": "variable"}, {"column_name": "version"},
      {"column_name": "time_start"}, {"column_name": "time_end"}, {"column_name": "latest"},
      {"column_name": "member_id"}, {"column_name": "grid_label"}, {"column_name": "group_id"},
      {"column_name": "region"}
    ],
    "assets": {"column_name": "path", "format": "netcdf"},
    "aggregation_control": {
      "variable_column_name": "variable",
      "groupby_attrs": ["group_id"],
      "aggregations": [
        {"type": "union", "attribute_name": "variable"},
        {"type": "join_existing", "attribute_name": "time_start", "options": {"dim": "time"}}
      ]
    }
  })");
  const std::string text = catalog_descriptor(d);
  // Compares parsed values, which ignores the order of keys and the white space.
  EXPECT_EQ(nlohmann::json::parse(text), expected);
  // Pins the layout that the parsed comparison cannot see: esmcat_version comes first, indented by
  // two spaces. Searching backwards from position 0 can match only at the start of the text.
  EXPECT_EQ(text.rfind("{\n  \"esmcat_version\": \"0.1.0\",\n", 0), 0u) << text;

  // A single name changes the wording to the singular "dataset".
  d.datasets = {"obs"};
  const auto one = nlohmann::json::parse(catalog_descriptor(d));
  EXPECT_EQ(one["description"], "Files of the dataset obs, catalogued by tesmo-ingest");
}

// Offers every record's version to a latest-version map as the walk does,
// adds the rows to `part` and finishes it.
void walk_into(CatalogPart& part, const std::vector<layout::Metadata>& records) {
  // One map for the whole part: add() gets what was known when the record came by, finish() gets
  // the final state and can correct earlier rows.
  layout::LatestVersions versions;
  for (const layout::Metadata& m : records) {
    // A record without a version is never offered and its decision stays empty; such a row counts
    // as latest.
    std::optional<layout::VersionDecision> decision;
    if (m.version) decision = versions.offer(m.to_identity_key(), *m.version);
    // ASSERT_TRUE returns from the function it stands in without a value, so this helper has to
    // return void.
    ASSERT_TRUE(part.add(m, decision));
  }
  ASSERT_TRUE(part.finish(versions));
}

TEST(CatalogOutput, PartsArePublishedInTheGivenOrderAndNothingElseStays) {
  TempDir dir;
  auto output = CatalogOutput::create(dir.sub("cat"), 2);
  ASSERT_TRUE(output) << output.error().message();
  {
    // The parts live in an inner block so that they are gone before the output is reset: their
    // rows are compressed on the output's pool, which has to outlive its writers.
    auto first = (*output)->part(versioned_dataset("first"));
    auto second = (*output)->part(versioned_dataset("second"));
    ASSERT_TRUE(first && second);
    // The second part is filled and finished first, so the order in the file can come only from
    // the list given to publish().
    walk_into(**second, {record("/b/1.nc", "v2"), record("/b/2.nc", std::nullopt)});
    walk_into(**first, {record("/a/1.nc", "v1")});
    // Counts records only; the header line is not a row.
    EXPECT_EQ((*first)->rows(), 1u);
    ASSERT_TRUE((*output)->publish({first->get(), second->get()}));
  }
  output->reset();

  EXPECT_THAT(entry_names(dir.path()), ElementsAre("cat.csv.gz", "cat.json"));
  const std::string common = ",cmip5,output1,NCC,NorESM1-M,historical,mon,atmos,Amon,r1i1p1,tas,";
  const std::string group = ".cmip5.output1.NCC.NorESM1-M.historical.mon.atmos.Amon.r1i1p1";
  // The header appears once although two parts were joined, and the row without a version has an
  // empty version column but is still latest.
  EXPECT_EQ(gunzip(dir.sub("cat.csv.gz")),
            std::string(kHeader) + "/a/1.nc,first" + common + "v1,,,true,r1i1p1,,first" + group +
                ".v1,\n" + "/b/1.nc,second" + common + "v2,,,true,r1i1p1,,second" + group +
                ".v2,\n" + "/b/2.nc,second" + common + ",,,true,r1i1p1,,second" + group + ",\n");
  const auto descriptor = nlohmann::json::parse(read_file(dir.sub("cat.json")));
  // Both names drop the directory of the prefix, so descriptor and table can be moved together.
  EXPECT_EQ(descriptor["id"], "cat");
  EXPECT_EQ(descriptor["catalog_file"], "cat.csv.gz");
  EXPECT_EQ(descriptor["description"],
            "Files of the datasets first, second, catalogued by tesmo-ingest");
  EXPECT_EQ(descriptor["aggregation_control"]["groupby_attrs"], nlohmann::json::array({"group_id"}));

  // The mask can be read only by setting it, so it is set and put back at once. With a mask of 022
  // the expected mode is 0666 & ~022 = 0644, the same as for a file created in the ordinary way.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("cat.csv.gz").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// When a higher version turns up after rows of a lower one were written as
// latest, the part is read back and those rows are no longer latest.
TEST(CatalogOutput, LatestIsDecidedAfterTheWalk) {
  TempDir dir;
  auto output = CatalogOutput::create(dir.sub("cat"), 3);
  ASSERT_TRUE(output);
  {
    auto part = (*output)->part(versioned_dataset("ds"));
    ASSERT_TRUE(part);
    // v10 comes before v9 to show that versions compare by number: as text, "v9" would sort above
    // "v10". Each comment names the decision that the map takes when the record is offered.
    std::vector<layout::Metadata> records = {
        record("/v1/tas-a.nc", "v1"),         // New, later overtaken
        record("/v1/tas-b.nc", "v1"),         // Equal, later overtaken
        record("/none/tas.nc", std::nullopt), // no version: always latest
        record("/v1/pr.nc", "v1", "pr"),      // another identifier, never overtaken
        record("/v10/tas.nc", "v10"),         // Newer: overtakes v1
        record("/v9/tas.nc", "v9"),           // Older
        record("/e/tas,\"x\".nc", "", "uas"), // empty version, quoted path
        record("/e/uas2.nc", "", "uas"),      // Equal to the empty version
    };
    // Enough rows of the overtaken identifier to fill many blocks.
    for (int i = 0; i < 3000; ++i) records.push_back(record("/v1/" + std::to_string(i), "v1"));
    walk_into(**part, records);
    ASSERT_TRUE((*output)->publish({part->get()}));
  }
  output->reset();

  const std::string text = gunzip(dir.sub("cat.csv.gz"));
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splitting at every line break works because no field here holds one. The header becomes
  // lines[0], so records[i] is found at lines[i + 1].
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 1u + 8 + 3000);
  EXPECT_EQ(lines[1].substr(0, 13), "/v1/tas-a.nc,");
  EXPECT_THAT(first_columns(lines[1]), ::testing::EndsWith(",tas,v1,,,false"));
  EXPECT_THAT(first_columns(lines[2]), ::testing::EndsWith(",tas,v1,,,false"));
  EXPECT_THAT(first_columns(lines[3]), ::testing::EndsWith(",tas,,,,true"));
  EXPECT_THAT(first_columns(lines[4]), ::testing::EndsWith(",pr,v1,,,true"));
  EXPECT_THAT(first_columns(lines[5]), ::testing::EndsWith(",tas,v10,,,true"));
  EXPECT_THAT(first_columns(lines[6]), ::testing::EndsWith(",tas,v9,,,false"));
  // The path is still quoted, with its inner quotes doubled, after the part was read back and
  // rewritten.
  EXPECT_EQ(lines[7].substr(0, 18), "\"/e/tas,\"\"x\"\".nc\",");
  // The empty version is still written as "" and has not turned into an absent one.
  EXPECT_THAT(first_columns(lines[7]), ::testing::EndsWith(",uas,\"\",,,true"));
  EXPECT_THAT(first_columns(lines[8]), ::testing::EndsWith(",uas,\"\",,,true"));
  for (std::size_t i = 9; i < lines.size(); ++i) {
    // Stops at the first wrong row instead of reporting up to 3000 of them.
    ASSERT_THAT(first_columns(lines[i]), ::testing::EndsWith(",tas,v1,,,false")) << i;
  }
}

TEST(CatalogOutput, WhereItCannotBeWrittenNothingIsCreated) {
  TempDir dir;
  // A directory already holds the name of the table, so no file can take its place.
  dir.mkdir("taken.csv.gz");
  const struct {
    std::string prefix;
    std::string path;
    int error;
  } cases[] = {
      {dir.sub("missing/cat"), dir.sub("missing/cat.csv.gz"), ENOENT},
      {dir.sub("taken"), dir.sub("taken.csv.gz"), EISDIR},
  };
  for (const auto& c : cases) {
    auto output = CatalogOutput::create(c.prefix, 1);
    ASSERT_FALSE(output) << c.prefix;
    // The failure comes from create(), before a walk would have spent any time.
    EXPECT_EQ(output.error().kind, CatalogError::Kind::Create);
    EXPECT_EQ(output.error().error.code, c.error);
    // The message names the file that could not be written, not the prefix the caller gave.
    EXPECT_EQ(output.error().message(), "cannot write the catalogue " + c.path);
  }
  // No descriptor and no temporary file were left beside the directory, which is itself still
  // empty.
  EXPECT_THAT(entry_names(dir.path()), ElementsAre("taken.csv.gz"));
  EXPECT_THAT(entry_names(dir.sub("taken.csv.gz")), ::testing::IsEmpty());
}

// Whether the file system of `dir` has unnamed files (O_TMPFILE).
bool has_unnamed_files(const std::string& dir) {
  // O_TMPFILE takes a directory and opens a file without a name in it, which vanishes when closed.
  // Any failure to open counts as no support.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(CatalogOutput, UnpublishedOutputLeavesNothingBehind) {
  TempDir dir;
  // A descriptor from an earlier run has to survive a run that is never published.
  dir.write("cat.json", "old descriptor");
  {
    auto output = CatalogOutput::create(dir.sub("cat"), 2);
    ASSERT_TRUE(output);
    auto part = (*output)->part(versioned_dataset("ds"));
    ASSERT_TRUE(part);
    // The part is complete here; only the call of publish() is left out.
    walk_into(**part, {record("/a.nc", "v1")});
    // Unnamed until published: a killed process leaves nothing either.
    if (has_unnamed_files(dir.path())) {
      // Looks while the output is still open, so it holds only where the file system can keep
      // files unnamed. The check after the block applies everywhere.
      EXPECT_THAT(entry_names(dir.path()), ElementsAre("cat.json"));
    }
  }
  EXPECT_THAT(entry_names(dir.path()), ElementsAre("cat.json"));
  EXPECT_EQ(read_file(dir.sub("cat.json")), "old descriptor");
}

}  // namespace
}  // namespace tesmo::catalog
