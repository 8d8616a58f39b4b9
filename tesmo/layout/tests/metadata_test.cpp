/*
 * Checks the metadata record itself, apart from any dataset: how partial times are written and
 * compared, how fields are joined into texts, how a record becomes a Solr document, and how CMIP5
 * and CORDEX records are converted. Most tests start from sample(), change a few members and
 * compare the output literally. Three joined forms are kept apart: the identifier is plain text
 * and may be ambiguous, the identity key must not be, and the catalogue group escapes its parts.
 * The JSON is held against the map, against exact bytes and against the fields of the shipped
 * schema.
 */
#include "tesmo/layout/metadata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "configset.h"
#include "tesmo/layout/file_outcome.h"

namespace tesmo::layout {
namespace {

using ::drs::PartialDateTime;

// Takes the numbers as given, so impossible values such as month 13 can be built for the tests
// that need them. Gaps between components are made by setting members afterwards.
PartialDateTime dt(int32_t year, std::optional<uint32_t> month = {},
                   std::optional<uint32_t> day = {}, std::optional<uint32_t> hour = {},
                   std::optional<uint32_t> minute = {}, std::optional<uint32_t> second = {}) {
  PartialDateTime d;
  d.year = year;
  d.month = month;
  d.day = day;
  d.hour = hour;
  d.minute = minute;
  d.second = second;
  return d;
}

// One letter per field, A to J in identifier order, makes a swapped or missing field visible in a
// joined text. The identity parts stay empty, so the identifier has just the ten fields. The path
// need not agree with the letters, since nothing here parses it.
Metadata sample() {
  Metadata m;
  m.path = "/data/cmip5/a/b/tas_Amon_M_e_r1i1p1_185001-200512.nc";
  m.project = "A";
  m.product = "B";
  m.institute = "C";
  m.model = "D";
  m.experiment = "E";
  m.time_frequency = "F";
  m.realm = "G";
  m.cmor_table = "H";
  m.ensemble = "I";
  m.variable = "J";
  m.version = "v20120101";
  m.time_range = TimeRange{dt(1850, 1), dt(2005, 12)};
  return m;
}

TEST(PartialDateTimeToSolrStr, PadsAndStopsAtFirstAbsentComponent) {
  // The year is padded to four characters with the sign counted in: 5 gives 0005, -5 gives -005,
  // and -1234 already takes five. Longer years are not cut.
  const struct {
    PartialDateTime value;
    const char* expected;
  } cases[] = {
      {dt(2005), "2005"},
      {dt(850), "0850"},
      {dt(5), "0005"},
      {dt(0), "0000"},
      {dt(-5), "-005"},
      {dt(-1234), "-1234"},
      {dt(12345), "12345"},
      {dt(2005, 3), "2005-03"},
      {dt(2005, 3, 1, 6, 0), "2005-03-01T06:00"},
      {dt(2005, 12, 31, 23, 59, 58), "2005-12-31T23:59:58"},
      {dt(2005, 123, 4567), "2005-123-4567"},  // wide values are written in full
      {dt(2005, 13, 32), "2005-13-32"},        // stored values are rendered unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partialdatetime_to_solr_str(c.value), c.expected) << c.expected;
  }

  // A component after an absent one is not written.
  PartialDateTime gap = dt(2005);
  // With the month absent, a day and an hour cannot be placed, so writing stops after the year.
  gap.day = 3;
  gap.hour = 4;
  EXPECT_EQ(partialdatetime_to_solr_str(gap), "2005");
  PartialDateTime late_gap = dt(2005, 1, 2);
  // The hour is the absent component here, which drops the minute but keeps the date.
  late_gap.minute = 30;
  EXPECT_EQ(partialdatetime_to_solr_str(late_gap), "2005-01-02");
}

TEST(TimeRangeToSolrString, RendersBothEndsByTheSameRule) {
  // The parentheses around TimeRange are needed: the preprocessor does not treat braces as
  // grouping and would split the macro's arguments at the comma between the two ends.
  EXPECT_EQ((TimeRange{dt(2006), dt(2100)}).to_solr_string(), "[2006 TO 2100]");
  EXPECT_EQ((TimeRange{dt(2006, 1), dt(2100, 12)}).to_solr_string(), "[2006-01 TO 2100-12]");
  EXPECT_EQ((TimeRange{dt(2006, 1, 1, 0, 0), dt(2100, 12, 31, 18, 0)}).to_solr_string(),
            "[2006-01-01T00:00 TO 2100-12-31T18:00]");
}

TEST(TimeRangeValidity, FollowsTheDateRangeRulesOfTheIndex) {
  // Ends are compared from the year down, as numbers: 2005-12 to 2005-11 agrees in the year and
  // fails on the month, and -5 comes before 12345. Each component also has limits of its own. Hour
  // 24 is accepted, even as 24:59:59, while hour 25, minute 60 and second 60 are refused.
  const struct {
    TimeRange range;
    bool valid;
  } cases[] = {
      {{dt(1850, 1), dt(2005, 12)}, true},
      {{dt(2005, 12, 31), dt(2005)}, true},  // only common components are compared
      {{dt(2005), dt(2005, 1, 1)}, true},
      {{dt(2006), dt(2005, 12)}, false},
      {{dt(2005, 12), dt(2005, 11)}, false},
      {{dt(2005, 1, 1, 12, 30), dt(2005, 1, 1, 12, 29)}, false},
      {{dt(2005, 1, 1, 0, 0, 0), dt(2005, 1, 1, 24, 59, 59)}, true},
      {{dt(-5), dt(12345)}, true},
      {{dt(2005, 13), dt(2006)}, false},
      {{dt(2005, 0), dt(2006)}, false},
      {{dt(2005), dt(2006, 1, 32)}, false},
      {{dt(2005, 1, 0), dt(2006)}, false},
      {{dt(2005, 1, 1, 25), dt(2006)}, false},
      {{dt(2005, 1, 1, 1, 60), dt(2006)}, false},
      {{dt(2005, 1, 1, 1, 1, 60), dt(2006)}, false},
      {{dt(2005, 12, 31, 24), dt(2005, 12, 31, 24)}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.range.is_valid_date_range(), c.valid) << c.range.to_solr_string();
  }

  // Components hidden behind an absent one are neither written nor checked.
  PartialDateTime hidden = dt(2005);
  // Day 99 would be refused if it were looked at. With no month before it, it never reaches the
  // index, so it must not make the range invalid.
  hidden.day = 99;
  EXPECT_TRUE((TimeRange{hidden, dt(2006)}).is_valid_date_range());
}

TEST(MetadataIdentifier, JoinsTheTenFieldsOnly) {
  Metadata m = sample();
  EXPECT_EQ(m.to_unversioned_identifier(), "A.B.C.D.E.F.G.H.I.J");

  // Path, version and time range differ between the files and versions of one dataset, so none of
  // them may change the identifier, nor may the absence of a version.
  Metadata other = m;
  other.version = "v2";
  other.path = "/elsewhere/x.nc";
  other.time_range.reset();
  EXPECT_EQ(other.to_unversioned_identifier(), m.to_unversioned_identifier());
  other.version.reset();
  EXPECT_EQ(other.to_unversioned_identifier(), m.to_unversioned_identifier());

  Metadata empty;
  // Empty fields keep their places: ten fields give nine separators. With only the second and the
  // tenth set, one dot precedes P and eight stand between P and V.
  EXPECT_EQ(empty.to_unversioned_identifier(), ".........");
  empty.product = "P";
  empty.variable = "V";
  EXPECT_EQ(empty.to_unversioned_identifier(), ".P........V");
}

// The parts beyond the ten fields follow them in one order: the region, the
// grid label, the further levels; the member stands in the ensemble's place.
// The catalogue's group leaves the variable out and ends with the version.
TEST(MetadataIdentifier, IdentityPartsInTheirOrder) {
  Metadata m = sample();
  m.identity.region = "glb";
  m.identity.grid_label = "g121";
  EXPECT_EQ(m.to_unversioned_identifier(), "A.B.C.D.E.F.G.H.I.J.glb.g121");
  m.identity.member = "s1960-I";
  // An empty region leaves no gap, unlike an empty field among the ten: g121 follows J with a
  // single dot. The member s1960-I has replaced the ensemble I.
  m.identity.region.clear();
  m.identity.levels = {"x", "y"};
  EXPECT_EQ(m.to_unversioned_identifier(), "A.B.C.D.E.F.G.H.s1960-I.J.g121.x.y");
  m.identity.region = "ata";
  EXPECT_EQ(catalog_group("ds", m.identity_fields(), m.identity, "v1"),
            "ds.A.B.C.D.E.F.G.H.s1960-I.ata.g121.x.y.v1");
}

// The identity key tells apart every two identities whose parts differ,
// also where their texts joined with "." read alike: a "." moved from one
// field into the next, the member against the ensemble, the grid label
// against a further level, one level against two. Records that differ only
// in what is no part of the identity share it.
TEST(IdentityKey, TwoIdentitiesShareItOnlyWhenEveryPartIsEqual) {
  // Each call changes a fresh sample, so the two records of a row differ only in what their own
  // lambdas set.
  const auto with = [](auto change) {
    Metadata m = sample();
    change(m);
    return m;
  };
  const Metadata base = sample();
  // In the third row "A." followed by "B" and "A" followed by ".B" both join to "A..B". In the
  // last, the member changes the text as well, so even the identifier tells the two apart.
  const struct {
    const char* name;
    Metadata a;
    Metadata b;
    bool same_text;  // unversioned_identifier() cannot tell them apart
  } distinct[] = {
      {"a dot moved from the model into the experiment",
       with([](Metadata& m) { m.model = "ERA5.1";
         m.experiment = "hist"; }),
       with([](Metadata& m) { m.model = "ERA5";
         m.experiment = "1.hist"; }), true},
      {"neighbours sharing a prefix", with([](Metadata& m) { m.model = "ERA5"; }),
       with([](Metadata& m) { m.model = "ERA5.1"; }), false},
      {"a dot ending one field against a dot starting the next",
       with([](Metadata& m) { m.project = "A."; }), with([](Metadata& m) { m.product = ".B"; }),
       true},
      {"one level holding a dot against two levels",
       with([](Metadata& m) { m.identity.levels = {"g.1"}; }),
       with([](Metadata& m) { m.identity.levels = {"g", "1"}; }), true},
      {"a dot moved between levels", with([](Metadata& m) { m.identity.levels = {"a.b", "c"}; }),
       with([](Metadata& m) { m.identity.levels = {"a", "b.c"}; }), true},
      {"the grid label against a level", with([](Metadata& m) { m.identity.grid_label = "gn"; }),
       with([](Metadata& m) { m.identity.levels = {"gn"}; }), true},
      {"the region against the grid label", with([](Metadata& m) { m.identity.region = "glb"; }),
       with([](Metadata& m) { m.identity.grid_label = "glb"; }), true},
      {"a dotted variable against a grid label",
       with([](Metadata& m) { m.variable = "J.gn"; }),
       with([](Metadata& m) { m.identity.grid_label = "gn"; }), true},
      {"the member in place of the ensemble",
       with([](Metadata& m) { m.identity.member = "s1960-I"; }), base, false},
  };
  for (const auto& c : distinct) {
    EXPECT_NE(c.a.to_identity_key(), c.b.to_identity_key()) << c.name;
    // Confirms that a row is as hard as it claims. A row marked same_text whose identifiers
    // differed would no longer test the key against an ambiguous text.
    EXPECT_EQ(c.a.to_unversioned_identifier() == c.b.to_unversioned_identifier(), c.same_text)
        << c.name;
  }

  // Changes only the path, version and time range, which the key must ignore so that the files of
  // a dataset share one key across its versions.
  Metadata other = with([](Metadata& m) {
    m.path = "/elsewhere/x.nc";
    m.version = "v2";
    m.time_range.reset();
  });
  EXPECT_EQ(other.to_identity_key(), base.to_identity_key());
  other.version.reset();
  EXPECT_EQ(other.to_identity_key(), base.to_identity_key());
  // The member takes the ensemble's place, as in the text.
  EXPECT_EQ(with([](Metadata& m) { m.identity.member = "I"; }).to_identity_key(),
            base.to_identity_key());
}

// A group keeps the form of parts without "." or "%"; a part with either is
// escaped, so that splitting at "." gives the parts back and two dataset
// versions never share a group.
TEST(CatalogGroup, EscapesThePartsThatHoldTheSeparator) {
  // Places the varied texts where a dot could move: the dataset name in front, two neighbouring
  // fields, the levels and the version at the end. The other fields keep the letters of sample().
  const auto group = [](std::string_view name, std::string_view model, std::string_view experiment,
                        std::vector<std::string> levels, std::optional<std::string_view> version) {
    Metadata m = sample();
    m.model = model;
    m.experiment = experiment;
    m.identity.levels = std::move(levels);
    return catalog_group(name, m.identity_fields(), m.identity, version);
  };
  // Escaping "." alone would not be enough: a.b becomes a%2Eb, which a part already spelled a%2Eb
  // would equal. Writing "%" as %25 turns the latter into a%252Eb and keeps them apart. Dataset
  // name and version are escaped as well, and an absent version leaves no trailing dot.
  const struct {
    std::string group;
    std::string expected;
  } cases[] = {
      {group("obs", "D", "E", {}, "v1"), "obs.A.B.C.D.E.F.G.H.I.v1"},
      {group("obs", "D", "E", {}, std::nullopt), "obs.A.B.C.D.E.F.G.H.I"},
      {group("obs", "ERA5.1", "hist", {}, "v1"), "obs.A.B.C.ERA5%2E1.hist.F.G.H.I.v1"},
      {group("obs", "ERA5", "1.hist", {}, "v1"), "obs.A.B.C.ERA5.1%2Ehist.F.G.H.I.v1"},
      {group("obs", "ERA5.1", "hist", {}, std::nullopt), "obs.A.B.C.ERA5%2E1.hist.F.G.H.I"},
      {group("obs", "ERA5", "1.hist", {}, std::nullopt), "obs.A.B.C.ERA5.1%2Ehist.F.G.H.I"},
      // The escape character itself, alone and beside a dot.
      {group("obs", "100%", "E", {}, std::nullopt), "obs.A.B.C.100%25.E.F.G.H.I"},
      {group("obs", "a%2Eb", "E", {}, std::nullopt), "obs.A.B.C.a%252Eb.E.F.G.H.I"},
      {group("obs", "a.b", "E", {}, std::nullopt), "obs.A.B.C.a%2Eb.E.F.G.H.I"},
      {group("obs.new", "D", "E", {"gr.1"}, "v1.2"), "obs%2Enew.A.B.C.D.E.F.G.H.I.gr%2E1.v1%2E2"},
      {group("obs", "D", "E", {"gr", "1"}, "v1"), "obs.A.B.C.D.E.F.G.H.I.gr.1.v1"},
  };
  // Each expected text is already checked by itself; the set also catches two rows that are given
  // the same expectation by mistake.
  std::set<std::string> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(c.group, c.expected);
    EXPECT_TRUE(seen.insert(c.group).second) << c.group;
  }
}

TEST(MetadataSolrMap, HoldsTheDocumentKeys) {
  const Metadata m = sample();
  const auto map = m.to_solr_map();
  // The whole map is compared, so an extra key fails the test as much as a missing or wrong one.
  const std::unordered_map<std::string, std::string> expected{{"file", m.path},
                                                              {"project", "A"},
                                                              {"product", "B"},
                                                              {"institute", "C"},
                                                              {"model", "D"},
                                                              {"experiment", "E"},
                                                              {"time_frequency", "F"},
                                                              {"realm", "G"},
                                                              {"cmor_table", "H"},
                                                              {"ensemble", "I"},
                                                              {"variable", "J"},
                                                              {"version", "v20120101"},
                                                              {"time", "[1850-01 TO 2005-12]"}};
  EXPECT_EQ(map, expected);
}

TEST(MetadataSolrMap, AbsentVersionAndTimeRange) {
  Metadata m = sample();
  m.version.reset();
  m.time_range.reset();
  const auto map = m.to_solr_map();
  // A full record has thirteen keys. Without a version that key is left out, but "time" stays and
  // takes a range that covers the years 0 to 9999.
  EXPECT_EQ(map.size(), 12u);
  EXPECT_EQ(map.count("version"), 0u);
  EXPECT_EQ(map.at("time"), "[0000 TO 9999]");

  // An empty version text is present, not absent.
  m.version = "";
  EXPECT_EQ(m.to_solr_map().at("version"), "");
}

TEST(MetadataSolrJson, ParsesToTheMapPlusDataset) {
  Metadata tricky = sample();
  tricky.path = "/data/with \"quotes\"/back\\slash/é€😀/f.nc";
  // The length has to be given: built from the literal alone, the string would end at the NUL and
  // the test would lose the five characters from there on.
  tricky.project = std::string("nul\0byte", 8);
  tricky.product = "\x01\x1f\x7f";
  tricky.institute = "\b\f\n\r\t";
  tricky.model = "";
  tricky.experiment = "</script>";
  // These are six characters, a backslash and u0041. If the backslash were not escaped, the parser
  // would read them as the letter A.
  tricky.variable = "\\u0041";

  Metadata bare = sample();
  bare.version.reset();
  bare.time_range.reset();

  for (const Metadata& m : {tricky, bare, Metadata{}}) {
    for (const std::string dataset : {"cmip5", "d\"s\n"}) {
      // Text already in the buffer shows that the writer appends and does not overwrite. The
      // prefix is seven characters long, which is where the JSON is cut out below.
      std::string out = "prefix,";
      m.append_solr_json(out, dataset);
      ASSERT_EQ(out.rfind("prefix,", 0), 0u);
      const std::string json = out.substr(7);
      EXPECT_EQ(json.find('\n'), std::string::npos) << json;  // compact, one line
      const auto parsed = nlohmann::json::parse(json);
      ASSERT_TRUE(parsed.is_object()) << json;
      // The map does not hold the dataset name, which append_solr_json takes as an argument, so it
      // is added here before the comparison.
      auto expected = m.to_solr_map();
      expected.emplace("dataset", dataset);
      // Converting to a map of strings throws if a member is not a JSON string, so this also holds
      // the values to that type.
      const auto members = parsed.get<std::unordered_map<std::string, std::string>>();
      EXPECT_EQ(members, expected) << json;
    }
  }
}

// Every field of the documents the ingest sends is a field of the shipped
// schema, with a type that its requests need: exact, stored, single-valued
// strings with doc values (searched by value and prefix, read back, sorted
// and counted in facets), and a date range for "time". A record with every
// part present gives every field the documents can have.
TEST(MetadataSolrJson, EveryFieldIsInTheShippedSchemaWithTheTypeTheRequestsNeed) {
  // Region, grid label, member and levels are all set, so that the document has the fields that an
  // ordinary sample() would leave out.
  Metadata m = sample();
  m.identity = DatasetIdentity{
      .member = "s1960-r1i1p1f1", .region = "glb", .grid_label = "gn", .levels = {"output"}};
  const auto document = nlohmann::json::parse(solr_document(m, "cmip6"));
  const testing_support::SolrSchema schema = testing_support::read_schema(testing_support::kShippedSchema);
  // Solr replaces a document that has the same unique key, so sending a path again updates its
  // entry and adds no second one.
  EXPECT_EQ(schema.unique_key, "file");
  // Runs from the document to the schema, so a field that only the schema has is not visited here.
  // That is why creation_time is looked up by itself afterwards.
  for (const auto& [name, value] : document.items()) {
    SCOPED_TRACE(name);
    // Must stop the test, because at() on the next line throws for an unknown name.
    ASSERT_TRUE(schema.fields.contains(name)) << "the shipped schema has no field " << name;
    const testing_support::SchemaField& f = schema.fields.at(name);
    EXPECT_TRUE(f.indexed);
    EXPECT_TRUE(f.stored);
    EXPECT_FALSE(f.multi_valued);
    // The time is sent as a text like [1850-01 TO 2005-12], which Solr can store as a range only
    // in a date range field; the other members are plain strings.
    if (name == "time") {
      EXPECT_EQ(f.type_class, "solr.DateRangeField");
    } else {
      EXPECT_EQ(f.type_class, "solr.StrField");
      EXPECT_TRUE(f.doc_values);
    }
  }
  // Filled by the schema: the time a document was indexed, which searches
  // return with every document.
  const testing_support::SchemaField& created = schema.fields.at("creation_time");
  EXPECT_EQ(created.type_class, "solr.DatePointField");
  EXPECT_EQ(created.default_value, "NOW");
  EXPECT_TRUE(created.stored);
}

TEST(MetadataSolrJson, WritesTheMembersInAFixedOrder) {
  Metadata bare = sample();
  bare.version.reset();
  bare.time_range.reset();
  Metadata escaped = sample();
  escaped.model = "D\"";
  // Compares bytes, not parsed JSON, so a change in the order of members fails here although a
  // parser would not notice it. An absent version leaves no empty member behind, and the dataset
  // always closes the object.
  const struct {
    Metadata m;
    const char* expected;
  } cases[] = {
      {sample(),
       R"({"file":"/data/cmip5/a/b/tas_Amon_M_e_r1i1p1_185001-200512.nc","project":"A",)"
       R"("product":"B","institute":"C","model":"D","experiment":"E","time_frequency":"F",)"
       R"("realm":"G","cmor_table":"H","ensemble":"I","variable":"J","version":"v20120101",)"
       R"("time":"[1850-01 TO 2005-12]","dataset":"ds"})"},
      {bare,
       R"({"file":"/data/cmip5/a/b/tas_Amon_M_e_r1i1p1_185001-200512.nc","project":"A",)"
       R"("product":"B","institute":"C","model":"D","experiment":"E","time_frequency":"F",)"
       R"("realm":"G","cmor_table":"H","ensemble":"I","variable":"J",)"
       R"("time":"[0000 TO 9999]","dataset":"ds"})"},
      {escaped,
       R"({"file":"/data/cmip5/a/b/tas_Amon_M_e_r1i1p1_185001-200512.nc","project":"A",)"
       R"("product":"B","institute":"C","model":"D\"","experiment":"E","time_frequency":"F",)"
       R"("realm":"G","cmor_table":"H","ensemble":"I","variable":"J","version":"v20120101",)"
       R"("time":"[1850-01 TO 2005-12]","dataset":"ds"})"},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    c.m.append_solr_json(out, "ds");
    EXPECT_EQ(out, std::string("[") + c.expected);
  }
}

TEST(MetadataSolrJson, ControlCharactersAreEscaped) {
  Metadata m;
  m.project = std::string("\x01\n\0", 3);
  std::string out;
  m.append_solr_json(out, "d");
  EXPECT_NE(out.find(R"("project":"\u0001\n\u0000")"), std::string::npos) << out;
}

TEST(MetadataSolrJson, EscapesEveryPositionOfLongText) {
  // Text is scanned several bytes at a time: each character must be treated
  // alike wherever it falls, including next to bytes with the high bit set.
  const struct {
    // The characters sit around the edges of what is escaped: space, "!" and "#" beside the quote,
    // "[" and "]" beside the backslash, and 0x1f as the last control character. 0x7f and the bytes
    // above it are copied as they are.
    char c;
    const char* written;
  } cases[] = {
      {'"', R"(\")"},    {'\\', R"(\\)"},  {'\0', R"(\u0000)"}, {'\x1f', R"(\u001f)"},
      {'\n', R"(\n)"},   {' ', " "},        {'!', "!"},          {'#', "#"},
      {'[', "["},        {']', "]"},        {'\x7f', "\x7f"},     {'\x80', "\x80"},
      {'\xff', "\xff"},
  };
  // Twenty-three bytes are two blocks of eight, or one of sixteen, plus seven left over, so
  // positions fall both in whole blocks and in the remainder. The byte 0xa2 is the quote 0x22 with
  // the high bit set: a scan that dropped this bit would escape the filler.
  for (const std::string& filler : {std::string(23, 'a'), std::string(23, '\xa2')}) {
    for (const auto& c : cases) {
      for (size_t at = 0; at < filler.size(); ++at) {
        Metadata m;
        m.variable = filler;
        m.variable[at] = c.c;
        std::string out;
        m.append_solr_json(out, "d");
        // Searched for as bytes, since lone bytes such as 0x80 or 0xa2 are not valid UTF-8 and a
        // JSON parser would reject them. The closing comma is there because further members follow
        // the variable.
        const std::string expected = "\"variable\":\"" + filler.substr(0, at) + c.written +
                                     filler.substr(at + 1) + "\",";
        EXPECT_NE(out.find(expected), std::string::npos)
            << "byte " << static_cast<int>(static_cast<unsigned char>(c.c)) << " at " << at;
      }
    }
  }
}

TEST(MetadataFromCmip5, CopiesTheRecord) {
  const std::string path = "act/prod/INST/MODEL/exp/mon/atmos/tas/r1i2p3/tas_Amon.nc";
  ::drs::Cmip5 record;
  record.path = path;
  record.activity = "act";
  record.product = "prod";
  record.institute = "INST";
  record.model = "MODEL";
  record.experiment = "exp";
  record.frequency = ::drs::cmip5::Frequency::Mon;
  record.modeling_realm = ::drs::cmip5::ModelingRealm::Atmos;
  record.variable = "tas";
  // Three different numbers, so that a swap among them shows in the expected r1i2p3.
  record.ensemble = {1, 2, 3};
  record.mip_table = "Amon";
  // The third part, "-clim", has no place in a TimeRange. The comparison below expects just the
  // two ends to be carried over.
  record.time_range = ::drs::FileTimeRange{dt(1850, 1), dt(2005, 12), std::string_view("-clim")};

  Metadata m = metadata_from_cmip5(record);
  EXPECT_EQ(m.path, path);
  EXPECT_EQ(m.to_unversioned_identifier(), "act.prod.INST.MODEL.exp.mon.atmos.Amon.r1i2p3.tas");
  EXPECT_FALSE(m.version.has_value());
  EXPECT_EQ(m.time_range, (TimeRange{dt(1850, 1), dt(2005, 12)}));

  // The same record is converted again with the version and the time range the other way round, so
  // both members are seen present and absent.
  record.version = "v20120101";
  record.time_range.reset();
  m = metadata_from_cmip5(record);
  EXPECT_EQ(m.version, "v20120101");
  EXPECT_EQ(m.to_solr_map().at("time"), "[0000 TO 9999]");
}

// The record has neither a realm nor a table, so "atmos" is filled in for both. The domain goes
// where the product stands for CMIP5, and three texts are joined into the model GCM-X-RCM-VER.
TEST(MetadataFromCordex, MapsDomainModelAndRealm) {
  const std::string path = "cordex/output/EUR-11/INST/GCM-X/rcp85/r1i1p1/RCM/VER/day/tas/f.nc";
  ::drs::Cordex record;
  record.path = path;
  record.activity = "cordex";
  record.product = "output";
  record.domain = "EUR-11";
  record.institution = "INST";
  record.driving_model = "GCM-X";
  record.experiment = "rcp85";
  record.ensemble = {1, 1, 1};
  record.rcm_name = "RCM";
  record.rcm_version = "VER";
  record.frequency = ::drs::cordex::Frequency::Day;
  record.variable = "tas";
  record.version = "v20150101";
  record.time_range = ::drs::FileTimeRange{dt(2006, 1, 1), dt(2010, 12, 31), std::nullopt};

  const Metadata m = metadata_from_cordex(record);
  EXPECT_EQ(m.path, path);
  EXPECT_EQ(m.to_unversioned_identifier(),
            "cordex.EUR-11.INST.GCM-X-RCM-VER.rcp85.day.atmos.atmos.r1i1p1.tas.output");
  EXPECT_EQ(m.version, "v20150101");
  EXPECT_EQ(m.to_solr_map().at("time"), "[2006-01-01 TO 2010-12-31]");
  // The product is part of the identity but must not be stored under any key of the map. Whole
  // values are compared, so the path, which contains "output" as a directory, does not trip the
  // check.
  for (const auto& [key, value] : m.to_solr_map()) EXPECT_NE(value, "output") << key;
}

}  // namespace
}  // namespace tesmo::layout
