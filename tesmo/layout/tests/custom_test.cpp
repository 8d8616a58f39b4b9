/*
 * Checks how CustomLayout turns a relative file path into a Custom record. The directories are
 * matched one by one with parts_dir, the file name loses its last extension and is split at
 * underscores to match parts_file_name, and defaults fill what is still open. The number of pieces
 * must fit exactly, and each of the ten required fields needs a value from one of the three
 * sources; version and time may be absent. The tests cover the order in which sources win, the
 * error messages, and the step on to Metadata.
 */
#include "tesmo/layout/custom.h"

#include <gtest/gtest.h>

#include <string>

namespace tesmo::layout {
namespace {

// Between them the three parts give all ten required fields. `variable` is named both as a
// directory and as a file-name piece, so a path can show which one wins. Paths need four
// components: three directories and the file.
CustomLayout layout() {
  return CustomLayout{{"project", "model", "variable"},
                         {"variable", "ensemble", "time"},
                         {{"product", "prod"},
                          {"institute", "inst"},
                          {"experiment", "exp"},
                          {"time_frequency", "mon"},
                          {"realm", "atmos"},
                          {"cmor_table", "Amon"}}};
}

// The record in one line: the ten values, version and time.
std::string dump(const Custom& c) {
  // A bar follows each value, so an empty one shows as two bars in a row, while an absent version
  // or time shows as "-".
  std::string out;
  for (std::string_view v : {c.project, c.product, c.institute, c.model, c.experiment,
                             c.time_frequency, c.realm, c.cmor_table, c.ensemble, c.variable}) {
    out += std::string(v) + "|";
  }
  out += c.version ? std::string(*c.version) : "-";
  out += "|";
  out += c.time_range ? c.time_range->to_solr_string() : "-";
  return out;
}

// The dates keep the precision they were written with: 185001 becomes 1850-01 and 1850 stays a
// year. For `V1__2000-2001.tar.gz`, dropping `.gz` leaves the pieces `V1`, an empty ensemble and
// `2000-2001.tar`, whose `.tar` is ignored as text after the date.
TEST(CustomLayout, ReadsValuesFromDirectoriesFileNameAndDefaults) {
  const CustomLayout config = layout();
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"P1/M1/V1/V1_E1_185001-190012.nc",
       "P1|prod|inst|M1|exp|mon|atmos|Amon|E1|V1|-|[1850-01 TO 1900-12]"},
      // The file-name piece wins over the directory level of the same name.
      {"P1/M1/Vdir/Vfile_E1_1850-1900.nc",
       "P1|prod|inst|M1|exp|mon|atmos|Amon|E1|Vfile|-|[1850 TO 1900]"},
      // Only the last extension goes; empty pieces are values; any extension.
      {"P1/M1/V1/V1__2000-2001.tar.gz", "P1|prod|inst|M1|exp|mon|atmos|Amon||V1|-|[2000 TO 2001]"},
      // Repeated and trailing separators do not make components.
      {"P1//M1/V1/V1_E1_20000101-20011231.nc",
       "P1|prod|inst|M1|exp|mon|atmos|Amon|E1|V1|-|[2000-01-01 TO 2001-12-31]"},
      // Text after the compact date is ignored, as the date parser does.
      {"P1/M1/V1/V1_E1_2000xx-2001.nc",
       "P1|prod|inst|M1|exp|mon|atmos|Amon|E1|V1|-|[2000 TO 2001]"},
  };
  for (const auto& c : cases) {
    auto result = config.metadata_from_path(c.path);
    ASSERT_TRUE(result) << c.path << ": " << result.error().message();
    EXPECT_EQ(dump(*result), c.expected) << c.path;
    // The record keeps the path exactly as given, including a doubled separator.
    EXPECT_EQ(result->path, c.path);
  }
}

// `variable` has a value in all three sources at first. Each step below takes away the strongest
// one left, which shows the order: file name, then directory, then default. The name `x` is no
// field and may occur twice.
TEST(CustomLayout, OverrideOrderAndOptionalValues) {
  CustomLayout config{{"variable", "version"},
                         {"variable", "x", "x"},
                         {{"variable", "from-default"},
                          {"project", "p"},
                          {"product", "p"},
                          {"institute", "i"},
                          {"model", "m"},
                          {"experiment", "e"},
                          {"time_frequency", "f"},
                          {"realm", "r"},
                          {"cmor_table", "c"},
                          {"ensemble", "n"}}};
  auto from_file = config.metadata_from_path("from-dir/v1/from-file_a_b.nc");
  ASSERT_TRUE(from_file) << from_file.error().message();
  EXPECT_EQ(from_file->variable, "from-file");
  EXPECT_EQ(from_file->version, "v1");
  // No piece is called `time`, so the range stays empty and the path is still accepted.
  EXPECT_FALSE(from_file->time_range.has_value());

  // Renaming the first piece leaves the directory as the strongest source; there are still three
  // names for the three pieces of `f_a_b`.
  config.parts_file_name = {"a", "x", "x"};
  auto from_dir = config.metadata_from_path("from-dir/v1/f_a_b.nc");
  ASSERT_TRUE(from_dir);
  EXPECT_EQ(from_dir->variable, "from-dir");

  config.parts_dir = {"y", "version"};
  auto from_default = config.metadata_from_path("from-dir/v1/f_a_b.nc");
  ASSERT_TRUE(from_default);
  EXPECT_EQ(from_default->variable, "from-default");

  const Metadata m = from_default->to_metadata();
  EXPECT_EQ(m.path, "from-dir/v1/f_a_b.nc");
  EXPECT_EQ(m.version, "v1");
  // A record without a time range is indexed as covering all years.
  EXPECT_EQ(m.to_solr_map().at("time"), "[0000 TO 9999]");
  // "y" names none of the ten fields: its directory level tells datasets apart.
  EXPECT_EQ(m.to_unversioned_identifier(), "p.p.i.m.e.f.r.c.n.from-default.from-dir");
}

TEST(CustomLayout, Errors) {
  const CustomLayout config = layout();
  // Loses `realm` from the defaults and `model` from the directories, so the message has to list
  // both, in field order and not just the first.
  CustomLayout no_realm_model = layout();
  no_realm_model.defaults.erase("realm");
  no_realm_model.parts_dir = {"project", "x", "variable"};
  CustomLayout all_missing{{}, {"x"}, {}};
  // Even with no names for file-name pieces, the stem `f` counts as one piece, so this layout
  // refuses it.
  CustomLayout no_file_parts{{}, {}, {}};
  // Without directory levels, project and model have to come from the defaults added below.
  CustomLayout flat{{}, {"variable", "ensemble", "time"}, layout().defaults};
  flat.defaults.emplace("project", "p");
  flat.defaults.emplace("model", "m");

  // The expected number of path parts is the number of directory levels plus one for the file.
  // `P1/M1/V1/..` has four parts and passes that check, then fails for lack of a file name. A
  // trailing underscore as in `V1_E1_` still makes a third, empty piece, which is one date section
  // where two are needed.
  const struct {
    const CustomLayout* config;
    const char* path;
    const char* message;
  } cases[] = {
      {&config, "P1/M1/V1/extra/V1_E1_185001-190012.nc",
       "incorrect number of path parts: has 5, expected 4"},
      {&config, "M1/V1/V1_E1_185001-190012.nc",
       "incorrect number of path parts: has 3, expected 4"},
      {&config, "", "incorrect number of path parts: has 0, expected 4"},
      {&config, "P1/M1/V1/V1_E1_185001-190012_x_y.nc",
       "incorrect number of file name parts: has 5, expected 3"},
      {&config, "P1/M1/V1/..", "no file name found, this may be a directory"},
      {&config, "P1/M1/V1/V1_E1_1850-1900-1950.nc",
       "time_range value was not in valid format: incorrect number of date sections: has 3, "
       "expected 2"},
      {&config, "P1/M1/V1/V1_E1_.nc",
       "time_range value was not in valid format: incorrect number of date sections: has 1, "
       "expected 2"},
      {&config, "P1/M1/V1/V1_E1_abc-def.nc",
       "time_range value was not in valid format: unable to parse given string as time range"},
      {&config, "P1/M1/V1/V1_E1_1850-19.nc",
       "time_range value was not in valid format: unable to parse given string as time range"},
      {&no_realm_model, "P1/M1/V1/V1_E1_1850-1900.nc",
       "missing required values: needs [\"model\", \"realm\"]"},
      {&all_missing, "f.nc",
       "missing required values: needs [\"project\", \"product\", \"institute\", \"model\", "
       "\"experiment\", \"time_frequency\", \"realm\", \"cmor_table\", \"ensemble\", "
       "\"variable\"]"},
      {&no_file_parts, "f.nc", "incorrect number of file name parts: has 1, expected 0"},
      {&flat, "sub/V1_E1_1850-1900.nc", "incorrect number of path parts: has 2, expected 1"},
  };
  for (const auto& c : cases) {
    auto result = c.config->metadata_from_path(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message(), c.message) << c.path;
  }

  // With no directory levels a bare file name is the one valid shape: one part, as expected.
  EXPECT_TRUE(flat.metadata_from_path("V1_E1_1850-1900.nc"));
}

// A leading dot does not begin an extension, so `.hidden` stays whole, while `x.` has an empty
// extension and loses only the dot.
TEST(CustomLayout, StemKeepsHiddenNamesAndDropsOneExtension) {
  CustomLayout config{{}, {"variable"}, layout().defaults};
  // merge adds keys that are not there yet. Six defaults, these three and `variable` from the file
  // name make up the ten required fields.
  config.defaults.merge(
      std::map<std::string, std::string>{{"project", "p"}, {"model", "m"}, {"ensemble", "e"}});
  // Only the first entry spells out std::pair; the element type is deduced from it and the braced
  // entries follow.
  for (const auto& [path, variable] :
       {std::pair{".hidden", ".hidden"}, {"x.tar.gz", "x.tar"}, {"x", "x"}, {"x.", "x"}}) {
    auto result = config.metadata_from_path(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->variable, variable) << path;
  }
}

TEST(ComponentConfigDebug, StructureNameAndFieldsInOrder) {
  // The text names the structure ComponentConfig, not CustomLayout, and the config tests expect
  // the same form inside a custom dataset. A quote inside a key must come out escaped.
  const CustomLayout config{{"a", "b"}, {"c"}, {{"k", "v"}, {"q\"", "w"}}};
  EXPECT_EQ(config.debug(),
            "ComponentConfig { parts_dir: [\"a\", \"b\"], parts_file_name: [\"c\"], defaults: "
            "{\"k\": \"v\", \"q\\\"\": \"w\"} }");
  EXPECT_EQ(CustomLayout{}.debug(),
            "ComponentConfig { parts_dir: [], parts_file_name: [], defaults: {} }");
}

}  // namespace
}  // namespace tesmo::layout
