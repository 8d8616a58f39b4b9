#include "cmip6_attrs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "attribute_cache.h"
#include "process.h"
#include "temp_dir.h"
#include "base/log.h"

namespace tesmo::layout {
namespace {

using testing_support::TempDir;

constexpr std::string_view kOpenLine = "attributes not cached, opening file to extract";

// Writes `cdl` next to the fixture and turns it into a netCDF file with ncgen
// ("nc3" classic or "nc4" format); returns the file's path.
std::string make_netcdf(const TempDir& dir, const std::string& name, const std::string& cdl,
                        const std::string& kind = "nc3") {
  const std::string cdl_path = dir.write(name + ".cdl", cdl);
  const std::string nc_path = dir.sub(name);
  testing_support::ProcessOptions options;
  options.args = {"-k", kind, "-o", nc_path, cdl_path};
  const auto result = testing_support::run_process("/usr/bin/ncgen", options);
  EXPECT_EQ(result.status, 0) << result.err;
  return nc_path;
}

std::string globals(const std::string& attributes) {
  return "netcdf f {\n// global attributes:\n" + attributes + "}\n";
}

// Captures log lines at trace level for the lifetime of the object.
class LogCapture {
 public:
  LogCapture() {
    log::set_writer([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
    log::set_max_level(log::Level::Trace);
  }
  ~LogCapture() {
    log::set_max_level(log::Level::Off);
    log::set_writer({});
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  size_t opened_files() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& line : lines_) {
      if (line.find(kOpenLine) != std::string::npos) {
        EXPECT_NE(line.find("tesmo::drs::metadata"), std::string::npos) << line;
        ++count;
      }
    }
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The record that `fill` builds of `record` below `root` through `cache`,
// as a result of its own.
template <class Record>
tl::expected<Metadata, ExtractMetadataError> filled(
    const Record& record, std::string_view root, bool open_on_miss, AttributeCache& cache,
    tl::expected<void, ExtractMetadataError> (*fill)(const Record&, std::string_view, bool, Metadata&,
                                                     AttributeCache&)) {
  tl::expected<Metadata, ExtractMetadataError> result;
  if (auto done = fill(record, root, open_on_miss, *result, cache); !done) {
    result = tl::make_unexpected(std::move(done.error()));
  }
  return result;
}

::drs::Cmip6 record(std::string_view path, std::string_view table,
                    std::string_view variable = "tas") {
  ::drs::Cmip6 r;
  r.path = path;
  r.mip_era = "CMIP6";
  r.activity_id = "CMIP";
  r.institution_id = "INST";
  r.source_id = "MODEL-1";
  r.experiment_id = "historical";
  r.member_id.subexperiment_id = "s1960";
  r.member_id.variant_label = {1, 2, 3, 4};
  r.table_id = table;
  r.variable_id = variable;
  r.grid_label = "gn";
  r.version = "v20190101";
  return r;
}

::drs::Cmip7 cmip7_record(std::string_view path, std::string_view variable,
                          std::string_view branding) {
  ::drs::Cmip7 r;
  r.path = path;
  r.activity_id = "CMIP";
  r.institution_id = "CCCma";
  r.source_id = "CanESM6-0-MR";
  r.experiment_id = "historical";
  r.variant_label.text = "r1i201001bp1f1";
  r.region = "glb";
  r.frequency = "mon";
  r.variable_id = variable;
  r.branding_suffix = branding;
  r.grid_label = "g121";
  r.version = "v20250622";
  return r;
}

// Each test reads through a cache of its own, which starts empty.
class Cmip6AttrsTest : public ::testing::Test {
 protected:
  tl::expected<Metadata, ExtractMetadataError> metadata_from_cmip6(const ::drs::Cmip6& record,
                                                                   std::string_view root,
                                                                   bool open_on_miss = true) {
    return filled(record, root, open_on_miss, *cache_, fill_metadata_from_cmip6);
  }
  tl::expected<Metadata, ExtractMetadataError> metadata_from_cmip7(const ::drs::Cmip7& record,
                                                                   std::string_view root) {
    return filled(record, root, true, *cache_, fill_metadata_from_cmip7);
  }

  TempDir dir_;
  std::unique_ptr<AttributeCache> cache_ = std::make_unique<AttributeCache>();
};

// The tests of the cache (run under ThreadSanitizer too).
class AttributeCacheTest : public Cmip6AttrsTest {};

TEST(AttrValueToStr, NamesScalarsAndArrays) {
  using E = AttrValueKind::Element;
  const struct {
    E element;
    const char* scalar;
  } cases[] = {{E::U8, "u8"},   {E::I8, "i8"},   {E::U16, "u16"}, {E::I16, "i16"},
               {E::U32, "u32"}, {E::I32, "i32"}, {E::U64, "u64"}, {E::I64, "i64"},
               {E::F32, "f32"}, {E::F64, "f64"}, {E::Str, "str"}};
  for (const auto& c : cases) {
    EXPECT_EQ(attrvalue_to_str({c.element, false}), c.scalar);
    EXPECT_EQ(attrvalue_to_str({c.element, true}), std::string("Vec<") + c.scalar + ">");
  }
}

TEST_F(Cmip6AttrsTest, ReadsTextAttributesOrNamesTheFault) {
  const struct {
    const char* name;
    const char* kind;
    std::string attributes;
    std::string expected;  // "frequency|realm" or the error message
  } cases[] = {
      {"char.nc", "nc3", ":frequency = \"mon\" ;\n:realm = \"atmos\" ;\n", "mon|atmos"},
      {"string.nc", "nc4", "string :frequency = \"day\" ;\nstring :realm = \"ocean\" ;\n",
       "day|ocean"},
      {"mixed.nc", "nc4", ":frequency = \"6hr\" ;\nstring :realm = \"land\" ;\n", "6hr|land"},
      {"untrimmed.nc", "nc3", ":frequency = \" Mon \" ;\n:realm = \"\" ;\n", " Mon |"},
      {"nul.nc", "nc3", ":frequency = \"day\\000\" ;\n:realm = \"atmos\" ;\n", "day|atmos"},
      {"bad-utf8.nc", "nc4", ":frequency = \"m\\377on\" ;\nstring :realm = \"\\303(x\" ;\n",
       "m\xEF\xBF\xBDon|\xEF\xBF\xBD(x"},
      {"int-array.nc", "nc3", ":frequency = 1, 2 ;\n:realm = \"atmos\" ;\n",
       "invalid attribute data for frequency expected str found Vec<i32>"},
      {"int.nc", "nc3", ":frequency = 1 ;\n:realm = \"atmos\" ;\n",
       "invalid attribute data for frequency expected str found i32"},
      {"double.nc", "nc3", ":frequency = \"mon\" ;\n:realm = 1.5 ;\n",
       "invalid attribute data for realm expected str found f64"},
      {"ubytes.nc", "nc4", ":frequency = 1UB, 2UB ;\n:realm = \"atmos\" ;\n",
       "invalid attribute data for frequency expected str found Vec<u8>"},
      {"strings.nc", "nc4", "string :frequency = \"mon\", \"day\" ;\n:realm = \"atmos\" ;\n",
       "invalid attribute data for frequency expected str found Vec<str>"},
      {"no-realm.nc", "nc3", ":frequency = \"mon\" ;\n", "missing attribute realm"},
      {"nothing.nc", "nc4", ":title = \"x\" ;\n", "missing attribute frequency"},
      // The frequency is judged before the realm is looked at.
      {"bad-freq-no-realm.nc", "nc3", ":frequency = 1.5f ;\n",
       "invalid attribute data for frequency expected str found f32"},
  };
  for (const auto& c : cases) {
    const std::string path = make_netcdf(dir_, c.name, globals(c.attributes), c.kind);
    auto result = get_cmip6_attrs(path);
    const std::string got =
        result ? result->first + "|" + result->second : result.error().message();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(Cmip6AttrsTest, UnreadableFilesAreNetcdfFailures) {
  const std::string not_netcdf = dir_.write("text.nc", "this is not a netCDF file\n");
  for (const std::string& path : {not_netcdf, dir_.sub("missing.nc"), dir_.path()}) {
    auto result = get_cmip6_attrs(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind(), ExtractMetadataError::Kind::Netcdf);
    EXPECT_EQ(result.error().message(), "error extracting necessary metadata from netcdf file");
    EXPECT_FALSE(result.error().netcdf_error().empty());
  }
}

TEST_F(AttributeCacheTest, BuildsTheRecordAndCachesPerTableAndVariable) {
  make_netcdf(dir_, "first.nc", globals(":frequency = \"mon\" ;\n:realm = \"atmos\" ;\n"));
  make_netcdf(dir_, "second.nc", globals(":frequency = \"day\" ;\n:realm = \"ocean\" ;\n"));
  LogCapture capture;

  auto r1 = record("first.nc", "Amon");
  r1.time_range = ::drs::FileTimeRange{::drs::PartialDateTime::from_y(1850),
                                       ::drs::PartialDateTime::from_y(2014), "-clim"};
  auto first = metadata_from_cmip6(r1, dir_.path());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->path, "first.nc");
  EXPECT_EQ(first->to_unversioned_identifier(),
            "CMIP6.CMIP.INST.MODEL-1.historical.mon.atmos.Amon.s1960-r1i2p3f4.tas.gn");
  EXPECT_EQ(first->version, "v20190101");
  EXPECT_EQ(first->to_solr_map().at("time"), "[1850 TO 2014]");

  // Same table and variable, other file with other values: not opened,
  // cached values used.
  auto second = metadata_from_cmip6(record("second.nc", "Amon"), dir_.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->time_frequency, "mon");
  EXPECT_EQ(second->realm, "atmos");
  EXPECT_FALSE(second->time_range.has_value());
  EXPECT_EQ(capture.opened_files(), 1u);

  // Another variable of the same table, or the same variable of another
  // table, is read from its own file.
  for (const auto& [table, variable] : {std::pair{"Amon", "pr"}, std::pair{"Oday", "tas"}}) {
    auto other = metadata_from_cmip6(record("second.nc", table, variable), dir_.path());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->time_frequency, "day") << table << variable;
    EXPECT_EQ(other->realm, "ocean") << table << variable;
  }
  EXPECT_EQ(capture.opened_files(), 3u);

  // Each key keeps its own values.
  auto again = metadata_from_cmip6(record("first.nc", "Amon", "pr"), dir_.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->realm, "ocean");
  EXPECT_EQ(capture.opened_files(), 3u);
}

// CMIP7 reads the realm alone (the frequency is the path's), once per
// variable and branding suffix; its keys never meet those of CMIP6, even
// where the texts are the same, nor CMIP6Plus's those of CMIP6.
TEST_F(AttributeCacheTest, Cmip7RealmPerVariableAndBrandingApartFromCmip6) {
  make_netcdf(dir_, "tos.nc", globals(":frequency = \"day\" ;\n:realm = \"ocean\" ;\n"));
  make_netcdf(dir_, "od550aer.nc", globals(":realm = \"atmos aerosol\" ;\n"));
  make_netcdf(dir_, "cmip6.nc", globals(":frequency = \"mon\" ;\n:realm = \"atmos\" ;\n"));
  make_netcdf(dir_, "plus.nc", globals(":frequency = \"3hr\" ;\n:realm = \"land\" ;\n"));
  LogCapture capture;

  const auto tos = metadata_from_cmip7(cmip7_record("tos.nc", "tos", "tavg-u-hxy-sea"), dir_.path());
  ASSERT_TRUE(tos) << tos.error().message();
  EXPECT_EQ(tos->project, "CMIP7");
  EXPECT_EQ(tos->time_frequency, "mon");
  EXPECT_EQ(tos->realm, "ocean");
  EXPECT_EQ(tos->cmor_table, "tavg-u-hxy-sea");
  EXPECT_EQ(tos->ensemble, "r1i201001bp1f1");
  EXPECT_EQ(tos->to_unversioned_identifier(),
            "CMIP7.CMIP.CCCma.CanESM6-0-MR.historical.mon.ocean.tavg-u-hxy-sea.r1i201001bp1f1."
            "tos.glb.g121");
  // A file without a frequency, and a realm of two words kept as it is.
  const auto aerosol =
      metadata_from_cmip7(cmip7_record("od550aer.nc", "od550aer", "tavg-u-hxy-u"), dir_.path());
  ASSERT_TRUE(aerosol) << aerosol.error().message();
  EXPECT_EQ(aerosol->realm, "atmos aerosol");
  EXPECT_EQ(capture.opened_files(), 2u);

  // The same key again is not read: the realm of the first file stays.
  const auto again = metadata_from_cmip7(cmip7_record("od550aer.nc", "tos", "tavg-u-hxy-sea"),
                                         dir_.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->realm, "ocean");
  EXPECT_EQ(capture.opened_files(), 2u);

  // A CMIP6 key with the texts of a CMIP7 one, and a CMIP6Plus key with
  // those of the CMIP6 one: each is read from its own file.
  const auto cmip6 = metadata_from_cmip6(record("cmip6.nc", "tos", "tavg-u-hxy-sea"), dir_.path());
  ASSERT_TRUE(cmip6);
  EXPECT_EQ(cmip6->realm, "atmos");
  auto plus_record = record("plus.nc", "tos", "tavg-u-hxy-sea");
  plus_record.mip_era = "CMIP6Plus";
  const auto plus = metadata_from_cmip6(plus_record, dir_.path());
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->project, "CMIP6Plus");
  EXPECT_EQ(plus->time_frequency, "3hr");
  EXPECT_EQ(plus->realm, "land");
  EXPECT_EQ(capture.opened_files(), 4u);
  const auto cmip7_again =
      metadata_from_cmip7(cmip7_record("cmip6.nc", "tos", "tavg-u-hxy-sea"), dir_.path());
  ASSERT_TRUE(cmip7_again);
  EXPECT_EQ(cmip7_again->realm, "ocean");
  EXPECT_EQ(capture.opened_files(), 4u);
}

// A CMIP7 file without a readable realm fails as a CMIP6 file does, and the
// failure is not cached.
TEST_F(AttributeCacheTest, Cmip7FileWithoutRealmFailsAndIsReadAgain) {
  make_netcdf(dir_, "none.nc", globals(":frequency = \"mon\" ;\n"));
  make_netcdf(dir_, "number.nc", globals(":realm = 1 ;\n"));
  dir_.write("text.nc", "not netCDF");
  make_netcdf(dir_, "good.nc", globals(":realm = \"atmos\" ;\n"));
  LogCapture capture;
  const std::pair<const char*, const char*> cases[] = {
      {"none.nc", "missing attribute realm"},
      {"number.nc", "invalid attribute data for realm expected str found i32"},
      {"text.nc", "error extracting necessary metadata from netcdf file"},
      {"good.nc", "atmos"},
  };
  for (const auto& [file, expected] : cases) {
    const auto m = metadata_from_cmip7(cmip7_record(file, "tas", "tavg-h2m-hxy-u"), dir_.path());
    EXPECT_EQ(m ? m->realm : m.error().message(), expected) << file;
  }
  EXPECT_EQ(capture.opened_files(), 4u);
}

TEST_F(AttributeCacheTest, ANewCacheIsReadAgainOnEveryThread) {
  // Each thread keeps the entry it met last in front of the shared cache;
  // a copy of another cache's entry is not taken for a new cache's.
  make_netcdf(dir_, "first.nc", globals(":frequency = \"mon\" ;\n:realm = \"atmos\" ;\n"));
  make_netcdf(dir_, "second.nc", globals(":frequency = \"day\" ;\n:realm = \"ocean\" ;\n"));
  LogCapture capture;
  auto first = metadata_from_cmip6(record("first.nc", "Amon"), dir_.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->time_frequency, "mon");
  std::thread other([&] {
    auto seen = metadata_from_cmip6(record("second.nc", "Amon"), dir_.path());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->time_frequency, "mon");
  });
  other.join();
  EXPECT_EQ(capture.opened_files(), 1u);

  cache_ = std::make_unique<AttributeCache>();
  auto second = metadata_from_cmip6(record("second.nc", "Amon"), dir_.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->time_frequency, "day");
  EXPECT_EQ(second->realm, "ocean");
  EXPECT_EQ(capture.opened_files(), 2u);
}

TEST_F(AttributeCacheTest, FailuresAreNotCached) {
  make_netcdf(dir_, "array.nc", globals(":frequency = 1, 2 ;\n:realm = \"atmos\" ;\n"));
  dir_.write("broken.nc", "not netCDF");
  make_netcdf(dir_, "good.nc", globals(":frequency = \"mon\" ;\n:realm = \"atmos\" ;\n"));
  LogCapture capture;

  auto array = metadata_from_cmip6(record("array.nc", "Amon"), dir_.path());
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(),
            "invalid attribute data for frequency expected str found Vec<i32>");
  auto broken = metadata_from_cmip6(record("broken.nc", "Amon"), dir_.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "error extracting necessary metadata from netcdf file");
  auto good = metadata_from_cmip6(record("good.nc", "Amon"), dir_.path());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->time_frequency, "mon");
  EXPECT_EQ(capture.opened_files(), 3u);
}

TEST_F(AttributeCacheTest, ConcurrentMissesOnOneTableOpenOneFile) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20;
  std::vector<std::string> names;
  for (int i = 0; i < kThreads; ++i) {
    names.push_back("f" + std::to_string(i) + ".nc");
    make_netcdf(dir_, names.back(),
                globals(":frequency = \"freq" + std::to_string(i) + "\" ;\n:realm = \"realm" +
                        std::to_string(i) + "\" ;\n"),
                i % 2 == 0 ? "nc3" : "nc4");
  }
  LogCapture capture;

  std::mutex results_mutex;
  std::set<std::pair<std::string, std::string>> seen;
  int failures = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < kPerThread; ++n) {
        auto m = metadata_from_cmip6(record(names[static_cast<size_t>(i)], "Amon"), dir_.path());
        std::lock_guard<std::mutex> lock(results_mutex);
        if (m) {
          seen.emplace(m->time_frequency, m->realm);
        } else {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(capture.opened_files(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  const auto& [frequency, realm] = *seen.begin();
  EXPECT_EQ(frequency.substr(0, 4), "freq");
  EXPECT_EQ(realm, "realm" + frequency.substr(4));
}

// A file whose open hangs (a slow or stale file system) holds up only the
// lookups of its own key: the keys already cached keep flowing on every
// thread, a lookup that must not open a file is told at once that the key is
// not cached, and a second miss of the held-up key waits for that one read
// instead of opening a file of its own.
TEST_F(AttributeCacheTest, AHeldUpOpenStallsOnlyItsOwnKey) {
  make_netcdf(dir_, "cached.nc", globals(":frequency = \"day\" ;\n:realm = \"ocean\" ;\n"));
  make_netcdf(dir_, "slow.nc", globals(":frequency = \"mon\" ;\n:realm = \"atmos\" ;\n"));

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  // The cache's reader holds up the open of slow.nc until it is released.
  cache_ = std::make_unique<AttributeCache>([&](AttrLayout layout, const std::string& path) {
    if (path.find("slow.nc") != std::string::npos) {
      std::unique_lock<std::mutex> lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    return read_file_attrs(layout, path);
  });
  ASSERT_TRUE(metadata_from_cmip6(record("cached.nc", "Omon", "tos"), dir_.path()));
  LogCapture capture;
  auto release = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  };

  auto slow = std::async(std::launch::async, [&] {
    return metadata_from_cmip6(record("slow.nc", "Amon"), dir_.path());
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  // A second miss of the held-up key, on a thread of its own.
  auto waiting = std::async(std::launch::async, [&] {
    return metadata_from_cmip6(record("slow.nc", "Amon"), dir_.path());
  });

  // While the open is held up: cached lookups on fresh threads (no copy of
  // their own in front of the cache), and a lookup that must not open.
  for (const bool open_on_miss : {true, false}) {
    auto cached = std::async(std::launch::async, [&] {
      return metadata_from_cmip6(record("cached.nc", "Omon", "tos"), dir_.path(), open_on_miss);
    });
    auto result = cached.get();
    ASSERT_TRUE(result) << open_on_miss;
    EXPECT_EQ(result->realm, "ocean");
  }
  auto not_cached = std::async(std::launch::async, [&] {
    return metadata_from_cmip6(record("slow.nc", "Amon"), dir_.path(), false);
  }).get();
  ASSERT_FALSE(not_cached);
  EXPECT_EQ(not_cached.error().kind(), ExtractMetadataError::Kind::NotCached);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  release();
  for (auto* answer : {&slow, &waiting}) {
    auto result = answer->get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->time_frequency, "mon");
    EXPECT_EQ(result->realm, "atmos");
  }
  EXPECT_EQ(capture.opened_files(), 1u);
}

}  // namespace
}  // namespace tesmo::layout
