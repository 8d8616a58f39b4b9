// Per-file cost of turning a path into its search document: the dataset's
// metadata_from_path followed by append_solr_json, for CMIP6, CMIP6Plus and
// CMIP7 (attributes served from the cache after the first file), CMIP5,
// CORDEX and CORDEX-CMIP6 paths; and of a record's identity key.

#include <benchmark/benchmark.h>
#include <netcdf.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tesmo/layout/dataset.h"

namespace {

using tesmo::layout::Dataset;
using tesmo::layout::Specification;

constexpr const char* kCmip6 =
    "CMIP6/CMIP/MOHC/HadGEM3-GC31-LL/historical/r1i1p1f3/Amon/tas/gn/v20190624/"
    "tas_Amon_HadGEM3-GC31-LL_historical_r1i1p1f3_gn_185001-194912.nc";
constexpr const char* kCmip6Plus =
    "CMIP6Plus/CMIP/MOHC/HadGEM3-GC31-LL/historical/r1i1p1f3/Amon/tas/gn/v20240624/"
    "tas_Amon_HadGEM3-GC31-LL_historical_r1i1p1f3_gn_185001-194912.nc";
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
constexpr const char* kCordex =
    "cordex/output/EUR-11/CLMcom/MPI-M-MPI-ESM-LR/rcp85/r1i1p1/CLMcom-CCLM4-8-17/v1/day/tas/"
    "v20140515/tas_EUR-11_MPI-M-MPI-ESM-LR_rcp85_r1i1p1_CLMcom-CCLM4-8-17_v1_day_20060101-"
    "20101231.nc";

void check(int status) {
  if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
}

void put_text(int ncid, const char* name, const char* value) {
  check(nc_put_att_text(ncid, NC_GLOBAL, name, std::strlen(value), value));
}

// A scratch root holding the one CMIP6, CMIP6Plus and CMIP7 file each
// whose attributes fill the cache.
class Cmip6Root {
 public:
  Cmip6Root() {
    std::string pattern = (std::filesystem::temp_directory_path() / "metadata-bench.XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* relative : {kCmip6, kCmip6Plus, kCmip7}) {
      const std::filesystem::path file = root_ / relative;
      std::filesystem::create_directories(file.parent_path());
      int ncid = 0;
      check(nc_create(file.c_str(), NC_CLOBBER, &ncid));
      put_text(ncid, "frequency", "mon");
      put_text(ncid, "realm", "atmos");
      check(nc_close(ncid));
    }
  }
  ~Cmip6Root() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Cmip6Root(const Cmip6Root&) = delete;
  Cmip6Root& operator=(const Cmip6Root&) = delete;

  std::string root() const { return root_.string(); }

 private:
  std::filesystem::path root_;
};

void run(benchmark::State& state, Specification::Kind kind, const std::string& root,
         const char* relative) {
  Dataset dataset;
  dataset.name = "bench";
  dataset.root_dir = root;
  dataset.drs_format = Specification(kind);
  const std::string path = root + "/" + relative;
  std::string json;
  for (auto _ : state) {
    auto metadata = dataset.metadata_from_path(path);
    if (!metadata) {
      state.SkipWithError(metadata.error().message().c_str());
      break;
    }
    json.clear();
    metadata->append_solr_json(json, dataset.name);
    benchmark::DoNotOptimize(json.data());
  }
}

void BM_Cmip6(benchmark::State& state) {
  static const Cmip6Root root;
  run(state, Specification::Kind::Cmip6, root.root(), kCmip6);
}
void BM_Cmip6Plus(benchmark::State& state) {
  static const Cmip6Root root;
  run(state, Specification::Kind::Cmip6Plus, root.root(), kCmip6Plus);
}
void BM_Cmip7(benchmark::State& state) {
  static const Cmip6Root root;
  run(state, Specification::Kind::Cmip7, root.root(), kCmip7);
}
void BM_CordexCmip6(benchmark::State& state) {
  run(state, Specification::Kind::CordexCmip6, "/data/archive", kCordexCmip6);
}
void BM_Cmip5(benchmark::State& state) {
  run(state, Specification::Kind::Cmip5, "/data/archive", kCmip5);
}
void BM_Cordex(benchmark::State& state) {
  run(state, Specification::Kind::Cordex, "/data/archive", kCordex);
}

// The two halves separately, on the CMIP6 path.
void BM_Cmip6MetadataOnly(benchmark::State& state) {
  static const Cmip6Root root;
  Dataset dataset;
  dataset.name = "bench";
  dataset.root_dir = root.root();
  dataset.drs_format = Specification(Specification::Kind::Cmip6);
  const std::string path = root.root() + "/" + kCmip6;
  for (auto _ : state) {
    auto metadata = dataset.metadata_from_path(path);
    benchmark::DoNotOptimize(metadata);
  }
}
void BM_Cmip6JsonOnly(benchmark::State& state) {
  static const Cmip6Root root;
  Dataset dataset;
  dataset.name = "bench";
  dataset.root_dir = root.root();
  dataset.drs_format = Specification(Specification::Kind::Cmip6);
  const auto metadata = dataset.metadata_from_path(root.root() + "/" + kCmip6);
  if (!metadata) {
    state.SkipWithError(metadata.error().message().c_str());
    return;
  }
  std::string json;
  for (auto _ : state) {
    json.clear();
    metadata->append_solr_json(json, dataset.name);
    benchmark::DoNotOptimize(json.data());
  }
}

// What the worker makes of a versioned record for the latest-version map:
// the identity key, beside the identifier text that it replaced there.
template <std::string (tesmo::layout::Metadata::*Make)() const>
void cmip6_identity(benchmark::State& state) {
  static const Cmip6Root root;
  Dataset dataset;
  dataset.name = "bench";
  dataset.root_dir = root.root();
  dataset.drs_format = Specification(Specification::Kind::Cmip6);
  const auto metadata = dataset.metadata_from_path(root.root() + "/" + kCmip6);
  if (!metadata) {
    state.SkipWithError(metadata.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    std::string made = ((*metadata).*Make)();
    benchmark::DoNotOptimize(made.data());
  }
}
void BM_Cmip6IdentityKey(benchmark::State& state) {
  cmip6_identity<&tesmo::layout::Metadata::to_identity_key>(state);
}
void BM_Cmip6IdentifierText(benchmark::State& state) {
  cmip6_identity<&tesmo::layout::Metadata::to_unversioned_identifier>(state);
}

}  // namespace

BENCHMARK(BM_Cmip6);
BENCHMARK(BM_Cmip6Plus);
BENCHMARK(BM_Cmip7);
BENCHMARK(BM_CordexCmip6);
BENCHMARK(BM_Cmip5);
BENCHMARK(BM_Cordex);
BENCHMARK(BM_Cmip6MetadataOnly);
BENCHMARK(BM_Cmip6JsonOnly);
BENCHMARK(BM_Cmip6IdentityKey);
BENCHMARK(BM_Cmip6IdentifierText);
BENCHMARK_MAIN();
