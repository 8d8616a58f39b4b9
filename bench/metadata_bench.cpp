// Per-file cost of turning a path into its search document, for every
// layout (CMIP6, CMIP6Plus and CMIP7 with their attributes served from the
// cache after the first file), two ways side by side: the owned record
// (Dataset::metadata_from_path, then Metadata::append_solr_json) and the
// record that views its path (Dataset::view_from_path, then
// MetadataView::append_solr_json). Then what the worker makes of each file,
// both ways: the UTF-8 check and the record (file_record or view_file), the
// document, and for a versioned record its identity (the key text or its
// digest). And the identity alone: key text, digest, dotted identifier.
// Every benchmark counts the heap allocations per file (the global operator
// new below is replaced to count them).

#include <benchmark/benchmark.h>
#include <netcdf.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "allocation_count.h"
#include "tesmo/layout/dataset.h"
#include "tesmo/layout/file_outcome.h"
#include "tesmo/layout/metadata_view.h"

namespace {

using tesmo::layout::CustomLayout;
using tesmo::layout::Dataset;
using tesmo::layout::Metadata;
using tesmo::layout::MetadataView;
using tesmo::layout::Specification;

// Registers a family of benchmarks from one table of sample paths and runs those the command line
// selects. Registration does no file work: the scratch directories and the corpus are built when a
// benchmark first asks for them, and they stay until the program exits. The single-path benchmarks
// set up a dataset and a path, then hand a closure to a shared loop that warms the cache, times
// the calls and counts allocations. The corpus benchmarks run their own loop, since one iteration
// there walks the whole list of paths.
constexpr const char* kCmip6 =
    "CMIP6/CMIP/MOHC/HadGEM3-GC31-LL/historical/r1i1p1f3/Amon/tas/gn/v20190624/"
    "tas_Amon_HadGEM3-GC31-LL_historical_r1i1p1f3_gn_185001-194912.nc";
constexpr const char* kCmip6Plus =
    "CMIP6Plus/CMIP/MOHC/HadGEM3-GC31-LL/historical/r1i1p1f3/Amon/tas/gn/v20240624/"
    "tas_Amon_HadGEM3-GC31-LL_historical_r1i1p1f3_gn_185001-194912.nc";
// The first three paths are also created as real files under a scratch root, because their layouts
// read attributes. The others stay plain text under a root that need not exist.
constexpr const char* kCmip7 =
    "MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/glb/mon/tas/tavg-h2m-hxy-u/g121/"
    "v20250622/tas_tavg-h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_historical_r2i1p1f1_190001-190912.nc";
constexpr const char* kCordexCmip6 =
    "CORDEX-CMIP6/DD/EUR-12/CLMcom-KIT/MPI-ESM1-2-HR/historical/r1i1p1f1/ICON-CLM-202407-1-1/"
    "v1-r1/mon/tas/v20240920/tas_EUR-12_MPI-ESM1-2-HR_historical_r1i1p1f1_CLMcom-KIT_"
    "ICON-CLM-202407-1-1_v1-r1_mon_195001-195912.nc";
constexpr const char* kCmip5 =
    "cmip5/output1/MOHC/HadGEM2-ES/historical/mon/atmos/Amon/r1i1p1/v20120928/tas/"
    "tas_Amon_HadGEM2-ES_historical_r1i1p1_185912-188411.nc";
// Unlike the CMIP5 path above it, this one has no version directory, so the identity step in
// owned_file and view_file has nothing to do for it.
constexpr const char* kCmor =
    "cmip5/output1/MOHC/HadGEM2-ES/historical/mon/atmos/tas/r1i1p1/"
    "tas_Amon_HadGEM2-ES_historical_r1i1p1_185912-188411.nc";
constexpr const char* kCordex =
    "cordex/output/EUR-11/CLMcom/MPI-M-MPI-ESM-LR/rcp85/r1i1p1/CLMcom-CCLM4-8-17/v1/day/tas/"
    "v20140515/tas_EUR-11_MPI-M-MPI-ESM-LR_rcp85_r1i1p1_CLMcom-CCLM4-8-17_v1_day_20060101-"
    "20101231.nc";
// Its directories and file name must line up one for one with the two component lists of the
// custom layout in layouts(): "obs" is the project, "ERA5.1" the model, "v20230101" the version.
constexpr const char* kCustom =
    "obs/ERA5.1/reanalysis/mon/gn/v20230101/tas_ERA5.1_mon_195001-195912.nc";

// Turns a netCDF status code into an exception, so that a failed setup step cannot go unnoticed
// and leave a benchmark running on incomplete files.
void check(int status) {
  if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
}

void put_text(int ncid, const char* name, const char* value) {
  // The length leaves out the terminating NUL, so "mon" is stored as three characters.
  check(nc_put_att_text(ncid, NC_GLOBAL, name, std::strlen(value), value));
}

// A scratch root holding the one CMIP6, CMIP6Plus and CMIP7 file each
// whose attributes fill the cache.
class Cmip6Root {
 public:
  Cmip6Root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "metadata-bench.XXXXXX");
    // mkdtemp replaces the six X characters in place and creates the directory, hence the writable
    // buffer. The final name is known only after this call, so root_ is assigned from the buffer
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* relative : {kCmip6, kCmip6Plus, kCmip7}) {
      const std::filesystem::path file = root_ / relative;
      // nc_create does not make missing directories, so the whole chain above the file has to
      // exist first.
      std::filesystem::create_directories(file.parent_path());
      int ncid = 0;
      // A newly created file is in define mode, which is why the attributes can be written
      // straight away. The files hold these global attributes and no variables or data.
      check(nc_create(file.c_str(), NC_CLOBBER, &ncid));
      put_text(ncid, "frequency", "mon");
      put_text(ncid, "realm", "atmos");
      check(nc_close(ncid));
    }
  }
  ~Cmip6Root() {
    std::error_code ignored;
    // The overload taking an error code reports failure through its argument, so a directory that
    // cannot be removed does not throw out of the destructor.
    std::filesystem::remove_all(root_, ignored);
  }
  // Each object owns its directory on disk. A copy would delete the same directory a second time,
  // or while the other object still relies on it.
  Cmip6Root(const Cmip6Root&) = delete;
  Cmip6Root& operator=(const Cmip6Root&) = delete;

  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

const Cmip6Root& cmip6_root() {
  // Built on the first call and shared by every later one, so a run whose selected benchmarks read
  // no attributes never creates it. The destructor removes the directory at program exit.
  static const Cmip6Root root;
  return root;
}

struct Layout {
  const char* name;
  Specification spec;
  // True for the layouts whose path needs a real file behind it; dataset_of uses it to choose the
  // root.
  bool reads_attributes;
  const char* relative;
};

// The Cmip6 entry must stay first: identity() and the BM_Cmip6 registration take element 0. Each
// name becomes part of a benchmark name.
std::vector<Layout> layouts() {
  using K = Specification::Kind;
  // The first list names the directories from the root down, the second the parts of the file name
  // between underscores. The pairs supply fixed values for facets that the sample path does not
  // contain, such as the institute and the ensemble.
  const Specification custom(CustomLayout{
      {"project", "model", "experiment", "time_frequency", "grid", "version"},
      {"variable", "model", "time_frequency", "time"},
      {{"product", "reanalysis"},
       {"institute", "ECMWF"},
       {"realm", "atmos"},
       {"cmor_table", "Amon"},
       {"ensemble", "r1i1p1"}}});
  return {{"Cmip6", Specification(K::Cmip6), true, kCmip6},
          {"Cmip6Plus", Specification(K::Cmip6Plus), true, kCmip6Plus},
          {"Cmip7", Specification(K::Cmip7), true, kCmip7},
          {"CordexCmip6", Specification(K::CordexCmip6), false, kCordexCmip6},
          {"Cmip5", Specification(K::Cmip5), false, kCmip5},
          {"Cmor", Specification(K::Cmor), false, kCmor},
          {"Cordex", Specification(K::Cordex), false, kCordex},
          {"Custom", custom, false, kCustom}};
}

Dataset dataset_of(const Layout& layout) {
  const std::string root = layout.reads_attributes ? cmip6_root().root() : "/data/archive";
  return Dataset{"bench", root, layout.spec};
}

std::string path_of(const Dataset& dataset, const Layout& layout) {
  // The path must begin with the dataset's own root, so it is built from the same Dataset that
  // later parses it.
  return dataset.root_dir + "/" + layout.relative;
}

// Runs `one` per iteration on the layout's path (after one call that fills
// the attribute cache) and reports the allocations per file.
void measure(benchmark::State& state, const std::function<bool()>& one) {
  // This untimed call also lets buffers held by the closure grow to their working size, so neither
  // the first file read nor that growth counts towards the result. A false return means the path
  // was refused.
  if (!one()) {
    state.SkipWithError("the path is refused");
    return;
  }
  // Read after the warm-up call and directly before the loop, so that setup allocations stay out
  // of the difference.
  const std::size_t before = allocations_so_far();
  for (auto _ : state) {
    if (!one()) {
      state.SkipWithError("the path is refused");
      // After SkipWithError the benchmark has to leave the loop itself.
      return;
    }
  }
  // kAvgIterations divides the total by the iteration count: 3000 allocations over 1000 iterations
  // are shown as 3.
  state.counters["allocs/file"] = benchmark::Counter(
      static_cast<double>(allocations_so_far() - before), benchmark::Counter::kAvgIterations);
}

// Path to document.
void owned_document(benchmark::State& state, const Layout& layout) {
  const Dataset dataset = dataset_of(layout);
  const std::string path = path_of(dataset, layout);
  // Lives outside the closure because clear() keeps the capacity. Later iterations reuse the
  // buffer, and the count reflects the record rather than a growing string.
  std::string json;
  measure(state, [&] {
    auto metadata = dataset.metadata_from_path(path);
    if (!metadata) return false;
    json.clear();
    metadata->append_solr_json(json, dataset.name);
    benchmark::DoNotOptimize(json.data());
    return true;
  });
}
void view_document(benchmark::State& state, const Layout& layout) {
  const Dataset dataset = dataset_of(layout);
  const std::string path = path_of(dataset, layout);
  // One view is refilled on every iteration, whereas owned_document builds a new record each time.
  // It refers to the text of path, which therefore has to outlive it.
  MetadataView view;
  std::string json;
  measure(state, [&] {
    if (!dataset.view_from_path(path, view)) return false;
    json.clear();
    view.append_solr_json(json, dataset.name);
    benchmark::DoNotOptimize(json.data());
    return true;
  });
}

// What the worker makes of a file.
void owned_file(benchmark::State& state, const Layout& layout) {
  const Dataset dataset = dataset_of(layout);
  const std::string path = path_of(dataset, layout);
  std::string json;
  measure(state, [&] {
    auto record = tesmo::layout::file_record(dataset, path);
    // The pointer leads into record and is null when the outcome holds something other than
    // Metadata, so record must stay alive until the last use below.
    const auto* metadata = std::get_if<Metadata>(&record);
    if (metadata == nullptr) return false;
    json.clear();
    metadata->append_solr_json(json, dataset.name);
    benchmark::DoNotOptimize(json.data());
    if (metadata->version) {
      std::string key = metadata->to_identity_key();
      benchmark::DoNotOptimize(key.data());
    }
    return true;
  });
}
void view_file(benchmark::State& state, const Layout& layout) {
  const Dataset dataset = dataset_of(layout);
  const std::string path = path_of(dataset, layout);
  MetadataView view;
  std::string json;
  measure(state, [&] {
    const auto outcome = tesmo::layout::view_file(dataset, path, view);
    if (!std::holds_alternative<tesmo::layout::Viewed>(outcome)) return false;
    json.clear();
    view.append_solr_json(json, dataset.name);
    benchmark::DoNotOptimize(json.data());
    if (view.version()) {
      // The counterpart of the key text in owned_file: both identify the same record, here as a
      // digest instead of a string.
      const tesmo::layout::IdentityDigest digest = view.identity_digest();
      benchmark::DoNotOptimize(digest);
    }
    return true;
  });
}

// A corpus of CMIP6 paths in walk order: the files of one dataset version
// one after the other, datasets that differ in one facet, twenty variables
// of eight tables whose attributes come from the cache (one file each), so
// that the thread's last cache entry changes from directory to directory.
struct Corpus {
  Dataset dataset;
  // Absolute paths below the dataset's root. Their order matters, since consecutive files share a
  // directory.
  std::vector<std::string> paths;
};

const Corpus& cmip6_corpus() {
  static const Corpus corpus = [] {
    // Static so that the directory outlives this lambda; a local object would delete it on return.
    // It is separate from the root that cmip6_root() shares.
    static const Cmip6Root root;
    Corpus c{Dataset{"bench", root.root(), Specification(Specification::Kind::Cmip6)}, {}};
    // Several variable names, such as tas, pr and tasmax, occur under two tables, so the table and
    // the variable are needed together to tell entries apart.
    const std::pair<const char*, const char*> variables[] = {
        {"Amon", "tas"},    {"Amon", "pr"},      {"Amon", "psl"},   {"Amon", "ua"},
        {"Amon", "tasmax"}, {"Omon", "tos"},     {"Omon", "so"},    {"Omon", "thetao"},
        {"Lmon", "mrso"},   {"Lmon", "gpp"},     {"day", "tasmax"}, {"day", "tasmin"},
        {"day", "pr"},      {"SImon", "siconc"}, {"SImon", "sithick"}, {"3hr", "tas"},
        {"6hrPlev", "ua"},  {"fx", "orog"},      {"fx", "sftlf"},   {"AERmon", "od550aer"}};
    const char* models[] = {"HadGEM3-GC31-LL", "HadGEM3-GC31-MM", "EC-Earth3", "EC-Earth3-Veg",
                            "MPI-ESM1-2-LR", "MPI-ESM1-2-HR"};
    const char* experiments[] = {"historical", "ssp126", "ssp245", "ssp585"};
    const char* members[] = {"r1i1p1f1", "r1i1p1f2", "r2i1p1f1", "r10i1p1f1", "r1i1p1f11"};
    for (const auto& [table, variable] : variables) {
      // Model, experiment and member differ from those of the corpus paths; what this file has in
      // common with them is its table and variable.
      const std::string file = root.root() + "/CMIP6/CMIP/INST/M/historical/r1i1p1f1/" + table +
                               "/" + variable + "/gn/v1/" + variable + "_" + table +
                               "_M_historical_r1i1p1f1_gn.nc";
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      int ncid = 0;
      check(nc_create(file.c_str(), NC_CLOBBER, &ncid));
      put_text(ncid, "frequency", "mon");
      put_text(ncid, "realm", "atmos");
      check(nc_close(ncid));
      // Called to fill the attribute cache. The paths built below have no files of their own, so
      // their attributes have to be cached before the first walk.
      if (!c.dataset.metadata_from_path(file)) throw std::runtime_error("a corpus file is refused");
    }
    // The nesting order sets the walk order, with decades innermost. Each of the 120 combinations
    // of model, experiment and member gives 18 variables × 2 grids × 15 decades plus 2 fx
    // variables × 2 grids, 544 paths, so the corpus holds 65,280.
    for (const char* model : models) {
      for (const char* experiment : experiments) {
        for (const char* member : members) {
          for (const auto& [table, variable] : variables) {
            for (const char* grid : {"gn", "gr"}) {
              const std::string dir = c.dataset.root_dir + "/CMIP6/ScenarioMIP/INST/" + model +
                                      "/" + experiment + "/" + member + "/" + table + "/" +
                                      variable + "/" + grid + "/v20190624/";
              const std::string stem = std::string(variable) + "_" + table + "_" + model + "_" +
                                       experiment + "_" + member + "_" + grid;
              // The fx table gets a single file without a time range, which also exercises the
              // form of file name that ends at the grid label.
              if (std::string_view(table) == "fx") {
                c.paths.push_back(dir + stem + ".nc");
                continue;
              }
              // Fifteen files per directory: 1850 gives "185001-185912" and the last, 1990, gives
              // "199001-199912".
              for (int decade = 1850; decade < 2000; decade += 10) {
                c.paths.push_back(dir + stem + "_" + std::to_string(decade) + "01-" +
                                  std::to_string(decade + 9) + "12.nc");
              }
            }
          }
        }
      }
    }
    return c;
  }();
  return corpus;
}

void corpus_files(benchmark::State& state, bool view_record) {
  // Fetched before the timed loop, so building the corpus on the first call is neither timed nor
  // counted.
  const Corpus& corpus = cmip6_corpus();
  MetadataView view;
  std::string json;
  std::size_t refused = 0;
  const std::size_t before = allocations_so_far();
  std::size_t files = 0;
  for (auto _ : state) {
    for (const std::string& path : corpus.paths) {
      json.clear();
      if (view_record) {
        const auto outcome = tesmo::layout::view_file(corpus.dataset, path, view);
        if (!std::holds_alternative<tesmo::layout::Viewed>(outcome)) {
          // Refusals are counted rather than ending the walk. One is enough to mark the whole
          // benchmark as failed after the loop.
          ++refused;
          continue;
        }
        view.append_solr_json(json, corpus.dataset.name);
        // No check for a version is needed here, because every corpus path has a version
        // directory.
        const tesmo::layout::IdentityDigest digest = view.identity_digest();
        benchmark::DoNotOptimize(digest);
      } else {
        auto record = tesmo::layout::file_record(corpus.dataset, path);
        const auto* metadata = std::get_if<Metadata>(&record);
        if (metadata == nullptr) {
          ++refused;
          continue;
        }
        metadata->append_solr_json(json, corpus.dataset.name);
        std::string key = metadata->to_identity_key();
        benchmark::DoNotOptimize(key.data());
      }
      benchmark::DoNotOptimize(json.data());
    }
    files += corpus.paths.size();
  }
  if (refused != 0) state.SkipWithError("a corpus path is refused");
  state.SetItemsProcessed(static_cast<int64_t>(files));
  // The rate is files per second, and inverting it gives seconds per file: 2,000,000 files in one
  // second become 0.0000005, or 500 nanoseconds.
  state.counters["ns/file"] = benchmark::Counter(
      static_cast<double>(files), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Divided by files by hand, since kAvgIterations would give the allocations of a whole walk
  // instead of those of one file.
  state.counters["allocs/file"] =
      static_cast<double>(allocations_so_far() - before) / static_cast<double>(files);
}

// The identity of the CMIP6 record alone.
void identity(benchmark::State& state, int which) {
  const Layout layout = layouts()[0];
  const Dataset dataset = dataset_of(layout);
  const std::string path = path_of(dataset, layout);
  const auto metadata = dataset.metadata_from_path(path);
  MetadataView view;
  // Both records are built once, outside the measured closure, so the loop times the identity
  // alone. The view keeps referring to path for the rest of the function.
  if (!metadata || !dataset.view_from_path(path, view)) {
    state.SkipWithError("the path is refused");
    return;
  }
  measure(state, [&] {
    // 0 selects the key text of the owned record, 1 the digest of the view, and any other value
    // the dotted identifier of the view. The registrations in main pass 0, 1 and 2.
    switch (which) {
      case 0: {
        std::string key = metadata->to_identity_key();
        benchmark::DoNotOptimize(key.data());
        break;
      }
      case 1: {
        const tesmo::layout::IdentityDigest digest = view.identity_digest();
        benchmark::DoNotOptimize(digest);
        break;
      }
      default: {
        std::string text = view.unversioned_identifier();
        benchmark::DoNotOptimize(text.data());
        break;
      }
    }
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  // The layout is copied into each registered benchmark, so the temporary vector may end with the
  // loop. The same holds for the name strings.
  for (const Layout& layout : layouts()) {
    const std::string name = layout.name;
    benchmark::RegisterBenchmark(("PathToDocument/" + name + "/owned").c_str(), owned_document,
                                 layout);
    benchmark::RegisterBenchmark(("PathToDocument/" + name + "/view").c_str(), view_document,
                                 layout);
  }
  for (const Layout& layout : layouts()) {
    const std::string name = layout.name;
    benchmark::RegisterBenchmark(("File/" + name + "/owned").c_str(), owned_file, layout);
    benchmark::RegisterBenchmark(("File/" + name + "/view").c_str(), view_file, layout);
  }
  // The goal of path to document (bench/ingest/goals.sh reads it by this
  // name): the CMIP6 path through the record that the engine converts.
  benchmark::RegisterBenchmark("BM_Cmip6", view_document, layouts()[0]);
  benchmark::RegisterBenchmark("Cmip6Corpus/owned", corpus_files, false);
  benchmark::RegisterBenchmark("Cmip6Corpus/view", corpus_files, true);
  benchmark::RegisterBenchmark("Cmip6Identity/key_text", identity, 0);
  benchmark::RegisterBenchmark("Cmip6Identity/digest", identity, 1);
  benchmark::RegisterBenchmark("Cmip6Identity/dotted_text", identity, 2);
  // Takes the library's own flags out of argv; whatever is left is reported next and ends the
  // program with status 1 before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
