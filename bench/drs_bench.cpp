// Throughput of the path grammars over generated corpora of realistic paths,
// and the number of heap allocations per successful parse (counted by the
// replaced global operator new below; expected to be zero).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "drs/cmip5.h"
#include "drs/cmip6.h"
#include "drs/cmip7.h"
#include "drs/cordex.h"
#include "drs/cordex_cmip6.h"
#include "drs/partial_date_time.h"

namespace {

// Number of paths in each generated corpus, and so of parses in one iteration over a full corpus.
constexpr std::size_t kCorpusSize = 100'000;

// Source of random path parts. The fixed seed makes a corpus the same on every run of one build.
// Other compilers or standard libraries may give other paths, since the distributions and the
// order in which operands of + are evaluated are left to them. Each draw advances the shared
// state, so adding or removing one changes all later paths.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  template <std::size_t N>
  std::string pick(const std::array<const char*, N>& words) {
    // Both bounds of the distribution are inclusive, hence N - 1 for the last word.
    return words[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng_)];
  }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::string version() {
    char text[16];
    // Days stop at 28, so every month gives a real date without a table of month lengths.
    std::snprintf(text, sizeof text, "v%04d%02d%02d", between(2011, 2023), between(1, 12),
                  between(1, 28));
    return text;
  }
  /// "_YYYYMM-YYYYMM" (or daily dates), as written for monthly or daily files.
  std::string time_range(bool daily) {
    const int start = between(1850, 2090);
    // The end is at most 2140, so years keep four digits, and it is never before the start. A
    // start of 1850 with 0 added gives "_185001-185012", or "_18500101-18501231" for daily files.
    const int end = start + between(0, 50);
    char text[40];
    if (daily) {
      std::snprintf(text, sizeof text, "_%04d0101-%04d1231", start, end);
    } else {
      std::snprintf(text, sizeof text, "_%04d01-%04d12", start, end);
    }
    return text;
  }

 private:
  std::mt19937 rng_;
};

// The words in these shared lists may contain hyphens but neither "_" nor "/", because those
// separate the fields of file names and the directory levels.
constexpr std::array<const char*, 6> kInstitutes = {"MPI-M",        "NCAR", "IPSL",
                                                    "CNRM-CERFACS", "MOHC", "EC-Earth-Consortium"};
constexpr std::array<const char*, 8> kModels = {"MPI-ESM1-2-LR", "CESM2",       "IPSL-CM6A-LR",
                                                "CNRM-CM6-1",    "UKESM1-0-LL", "EC-Earth3",
                                                "HadGEM2-ES",    "MPI-ESM-LR"};
constexpr std::array<const char*, 6> kExperiments = {"historical", "ssp585", "piControl",
                                                     "amip",       "rcp85",  "dcppA-hindcast"};
constexpr std::array<const char*, 10> kVariables = {"tas", "pr", "psl",    "uas",  "vas",
                                                    "tos", "so", "thetao", "huss", "rlut"};

std::vector<std::string> cmip6_corpus() {
  Generator g(6);
  constexpr std::array<const char*, 5> activities = {"CMIP", "ScenarioMIP", "DCPP", "HighResMIP",
                                                     "PMIP"};
  constexpr std::array<const char*, 7> tables = {"Amon", "Omon",  "day", "3hr",
                                                 "Lmon", "SImon", "Emon"};
  constexpr std::array<const char*, 4> grids = {"gn", "gr", "gr1", "gm"};
  std::vector<std::string> paths;
  paths.reserve(kCorpusSize);
  while (paths.size() < kCorpusSize) {
    // Parts that occur in both the directories and the file name are drawn once and kept, so that
    // the two places agree. Activity, institute and version occur only in the directories and are
    // drawn where the path is put together.
    const std::string source = g.pick(kModels);
    const std::string experiment = g.pick(kExperiments);
    std::string member =
        "r" + std::to_string(g.between(1, 50)) + "i1p1f" + std::to_string(g.between(1, 3));
    // About one member in ten gets a start year in front, as in "s1960-r1i1p1f1".
    if (g.chance(0.1)) member = "s" + std::to_string(g.between(1960, 2019)) + "-" + member;
    const std::string table = g.pick(tables);
    const std::string variable = g.pick(kVariables);
    const std::string grid = g.pick(grids);
    std::string name =
        variable + "_" + table + "_" + source + "_" + experiment + "_" + member + "_" + grid;
    // About one name in twenty has no time range, so that the optional last field is exercised.
    // Only the table "day" gets daily dates; "3hr" gets the monthly form as well.
    if (!g.chance(0.05)) name += g.time_range(table == "day");
    paths.push_back("CMIP6/" + g.pick(activities) + "/" + g.pick(kInstitutes) + "/" + source + "/" +
                    experiment + "/" + member + "/" + table + "/" + variable + "/" + grid + "/" +
                    g.version() + "/" + name + ".nc");
  }
  return paths;
}

// Pieces of a CMIP5 path that the CMOR and ESGF layouts share. The layouts order the directories
// after the realm differently, so those levels are kept apart for the callers to arrange.
struct Cmip5Parts {
  // Ends with a separator, so callers append the next level directly.
  std::string dirs_head;  // activity to realm
  std::string table;
  std::string ensemble;
  std::string variable;
  // Complete file name including ".nc".
  std::string name;
};

// Draws one set of parts, consistent between directories and file name. Frequency and table are
// drawn independently, so a path may combine "mon" with the table "day"; the corpus is about the
// form of paths, not about plausible data.
Cmip5Parts cmip5_parts(Generator& g) {
  constexpr std::array<const char*, 2> products = {"output1", "output2"};
  constexpr std::array<const char*, 5> frequencies = {"mon", "day", "6hr", "3hr", "fx"};
  constexpr std::array<const char*, 4> realms = {"atmos", "ocean", "land", "seaice"};
  constexpr std::array<const char*, 5> tables = {"Amon", "Omon", "day", "6hrLev", "Lmon"};
  Cmip5Parts p;
  const std::string model = g.pick(kModels);
  const std::string experiment = g.pick(kExperiments);
  const std::string frequency = g.pick(frequencies);
  p.dirs_head = "cmip5/" + g.pick(products) + "/" + g.pick(kInstitutes) + "/" + model + "/" +
                experiment + "/" + frequency + "/" + g.pick(realms) + "/";
  p.table = g.pick(tables);
  p.ensemble = "r" + std::to_string(g.between(1, 10)) + "i1p" + std::to_string(g.between(1, 3));
  p.variable = g.pick(kVariables);
  p.name = p.variable + "_" + p.table + "_" + model + "_" + experiment + "_" + p.ensemble;
  // Files of frequency "fx" carry no time range. The test looks at the frequency and not at the
  // table, which may be any of the five.
  if (frequency != "fx") p.name += g.time_range(frequency == "day");
  // About one name in fifty has this extra suffix. It has to come after the time range and before
  // the extension.
  if (g.chance(0.02)) p.name += "_g-lat20S20Nlon0W90E-avg";
  p.name += ".nc";
  return p;
}

std::vector<std::string> cmor_corpus() {
  Generator g(5);
  std::vector<std::string> paths;
  paths.reserve(kCorpusSize);
  while (paths.size() < kCorpusSize) {
    const Cmip5Parts p = cmip5_parts(g);
    // Order after the realm: variable, ensemble, file. There is neither a table nor a version
    // directory here.
    paths.push_back(p.dirs_head + p.variable + "/" + p.ensemble + "/" + p.name);
  }
  return paths;
}

std::vector<std::string> esgf_corpus() {
  Generator g(55);
  std::vector<std::string> paths;
  paths.reserve(kCorpusSize);
  while (paths.size() < kCorpusSize) {
    const Cmip5Parts p = cmip5_parts(g);
    // Order after the realm: table, ensemble, version, variable, file. The version is drawn here
    // because the shared parts have none.
    paths.push_back(p.dirs_head + p.table + "/" + p.ensemble + "/" + g.version() + "/" +
                    p.variable + "/" + p.name);
  }
  return paths;
}

std::vector<std::string> cordex_corpus() {
  Generator g(11);
  constexpr std::array<const char*, 4> domains = {"EUR-11", "EUR-44", "AFR-44", "NAM-22"};
  constexpr std::array<const char*, 4> rcms = {"RCA4", "CCLM4-8-17", "RACMO22E", "REMO2009"};
  constexpr std::array<const char*, 5> frequencies = {"day", "mon", "3hr", "sem", "1hr"};
  std::vector<std::string> paths;
  paths.reserve(kCorpusSize);
  while (paths.size() < kCorpusSize) {
    const std::string domain = g.pick(domains);
    // The driver is a fixed institute joined to any of the models by a hyphen, so the parser meets
    // a single field with several hyphens, such as "MPI-M-CNRM-CM6-1".
    const std::string driver = "MPI-M-" + g.pick(kModels);
    const std::string experiment = g.pick(kExperiments);
    const std::string ensemble = "r" + std::to_string(g.between(1, 3)) + "i1p1";
    const std::string rcm = g.pick(rcms);
    const std::string rcm_version = "v" + std::to_string(g.between(1, 2));
    const std::string frequency = g.pick(frequencies);
    const std::string variable = g.pick(kVariables);
    std::string path = "cordex/output/" + domain + "/" + g.pick(kInstitutes) + "/" + driver + "/" +
                       experiment + "/" + ensemble + "/" + rcm + "/" + rcm_version + "/" +
                       frequency + "/" + variable + "/";
    // About one path in five lacks the version directory, so both depths of the tree are covered.
    if (g.chance(0.8)) path += g.version() + "/";
    // The institute drawn for the directories is not repeated in the file name. Every name has a
    // time range, in the daily form for "day" only.
    path += variable + "_" + domain + "_" + driver + "_" + experiment + "_" + ensemble + "_" + rcm +
            "_" + rcm_version + "_" + frequency + g.time_range(frequency == "day") + ".nc";
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> cmip7_corpus() {
  Generator g(7);
  constexpr std::array<const char*, 4> activities = {"CMIP", "ScenarioMIP", "DCPP", "HighResMIP"};
  constexpr std::array<const char*, 3> regions = {"glb", "ata", "grl"};
  constexpr std::array<const char*, 4> frequencies = {"mon", "day", "3hr", "fx"};
  constexpr std::array<const char*, 5> brandings = {"tavg-h2m-hxy-u", "tmax-h2m-hxy-u",
                                                    "tpt-u-hxy-u", "tavg-u-hxy-sea",
                                                    "tavg-al-hxy-u"};
  constexpr std::array<const char*, 3> grids = {"g121", "g13s", "g100"};
  std::vector<std::string> paths;
  paths.reserve(kCorpusSize);
  while (paths.size() < kCorpusSize) {
    const std::string source = g.pick(kModels);
    const std::string experiment = g.pick(kExperiments);
    std::string variant = "r" + std::to_string(g.between(1, 50)) + "i1p1f" +
                          std::to_string(g.between(1, 3));
    if (g.chance(0.1)) {
      // One variant in ten has a long initialisation index with an optional letter: 1975 gives
      // "r1i197501p1f1" or "r1i197501bp1f1".
      variant = "r1i" + std::to_string(g.between(1960, 2019)) + "01" + (g.chance(0.5) ? "b" : "") +
                "p1f1";
    }
    const std::string region = g.pick(regions);
    const std::string frequency = g.pick(frequencies);
    const std::string variable = g.pick(kVariables);
    const std::string branding = g.pick(brandings);
    const std::string grid = g.pick(grids);
    // The fields of the name stand in another order than the directories: branding, frequency,
    // region and grid come before the source here and after the variant there.
    std::string name = variable + "_" + branding + "_" + frequency + "_" + region + "_" + grid +
                       "_" + source + "_" + experiment + "_" + variant;
    // Every frequency but "mon" and "fx" gets daily dates, so "3hr" is treated differently here
    // than in the CMIP6 corpus.
    if (frequency != "fx") name += g.time_range(frequency != "mon");
    paths.push_back("MIP-DRS7/CMIP7/" + g.pick(activities) + "/" + g.pick(kInstitutes) + "/" +
                    source + "/" + experiment + "/" + variant + "/" + region + "/" + frequency +
                    "/" + variable + "/" + branding + "/" + grid + "/" + g.version() + "/" + name +
                    ".nc");
  }
  return paths;
}

std::vector<std::string> cordex_cmip6_corpus() {
  Generator g(12);
  constexpr std::array<const char*, 4> domains = {"EUR-12", "AFR-25", "EUR-12i", "NAM-12"};
  constexpr std::array<const char*, 3> sources = {"ICON-CLM-202407-1-1", "REMO2020", "RegCM5-0"};
  constexpr std::array<const char*, 5> frequencies = {"day", "mon", "3hr", "1hr", "fx"};
  std::vector<std::string> paths;
  paths.reserve(kCorpusSize);
  while (paths.size() < kCorpusSize) {
    const std::string domain = g.pick(domains);
    const std::string institution = g.pick(kInstitutes);
    const std::string driver = g.pick(kModels);
    const std::string experiment = g.pick(kExperiments);
    const std::string variant = "r" + std::to_string(g.between(1, 3)) + "i1p1f1";
    const std::string source = g.pick(sources);
    const std::string realization = "v1-r" + std::to_string(g.between(1, 2));
    const std::string frequency = g.pick(frequencies);
    const std::string variable = g.pick(kVariables);
    // Half the paths have an additional "CMIP6/" level. The conditional yields a plain character
    // pointer, which must become a std::string before it can be joined to the literals around it.
    // Unlike in the CORDEX corpus, the institution is repeated in the file name.
    std::string path = "CORDEX-CMIP6/" + std::string(g.chance(0.5) ? "CMIP6/" : "") + "DD/" +
                       domain + "/" + institution + "/" + driver + "/" + experiment + "/" +
                       variant + "/" + source + "/" + realization + "/" + frequency + "/" +
                       variable + "/" + g.version() + "/" + variable + "_" + domain + "_" + driver +
                       "_" + experiment + "_" + variant + "_" + institution + "_" + source + "_" +
                       realization + "_" + frequency;
    if (frequency != "fx") path += g.time_range(frequency != "mon");
    paths.push_back(path + ".nc");
  }
  return paths;
}

/// Valid paths broken the ways real trees break: truncated, an extra
/// extension, a wrong character in a name, a missing level.
std::vector<std::string> invalid_corpus(std::vector<std::string> paths) {
  // The paths were taken by value, so the breaking works on a copy and the valid corpus stays
  // usable.
  Generator g(99);
  for (std::string& path : paths) {
    // Each path is broken in exactly one of the four ways, with about equal frequency.
    switch (g.between(0, 3)) {
      case 0:
        // Leaves between one character and all but the last, so the path is shortened in every
        // case and never empty.
        path.resize(static_cast<std::size_t>(g.between(1, static_cast<int>(path.size()) - 1)));
        break;
      case 1:
        path += ".tmp";
        break;
      case 2:
        // The highest index is the character just before ".nc", so the extension survives and the
        // damage lies in a directory, a separator or the stem of the name.
        path[static_cast<std::size_t>(g.between(0, static_cast<int>(path.size()) - 4))] = '.';
        break;
      default:
        // Removes the first level with its separator: "CMIP6/CMIP/MOHC/..." becomes
        // "CMIP/MOHC/...".
        path.erase(0, path.find('/') + 1);
        break;
    }
  }
  return paths;
}

// Returns a corpus by its position in the list below, 0 to 5, without a range check. The first
// call builds all six, even if only one benchmark was selected; later calls reuse them. Callers
// ask for the corpus before their timed loop, so the building is not measured.
const std::vector<std::string>& corpus(int which) {
  static const std::vector<std::string> corpora[] = {
      cmip6_corpus(),
      cmor_corpus(),
      esgf_corpus(),
      cordex_corpus(),
      cmip7_corpus(),
      cordex_cmip6_corpus(),
  };
  return corpora[which];
}
// Broken forms of the first four corpora, with the same positions as in corpus(); only 0 to 3
// exist.
const std::vector<std::string>& invalid(int which) {
  static const std::vector<std::string> corpora[] = {
      invalid_corpus(corpus(0)),
      invalid_corpus(corpus(1)),
      invalid_corpus(corpus(2)),
      invalid_corpus(corpus(3)),
  };
  return corpora[which];
}

// Shared body of the path benchmarks. It parses every path once untimed to count the failures,
// then times whole passes over the list. The parser must return something that tests as true on
// success. The list must not be empty, since the allocation count is divided by the number of
// parses.
template <class Parse>
void run(benchmark::State& state, const std::vector<std::string>& paths, Parse parse,
         bool expect_valid) {
  std::size_t failures = 0;
  for (const std::string& path : paths) failures += parse(path) ? 0 : 1;
  // Without this check a parser that refuses valid paths early would look fast. For broken corpora
  // the failures are only reported.
  if (expect_valid && failures != 0) {
    state.SkipWithError("the valid corpus has paths that do not parse");
    return;
  }
  // Read after the untimed pass, so that only allocations from here on count. The counter covers
  // the whole process, so nothing else may allocate in the loop.
  const std::size_t allocations_before = allocations_so_far();
  std::size_t parses = 0;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      auto record = parse(path);
      // Keeps the compiler from dropping a parse whose result is not used.
      benchmark::DoNotOptimize(record);
    }
    parses += paths.size();
  }
  const std::size_t allocations = allocations_so_far() - allocations_before;
  // Counts paths and not iterations, so rates can be compared between corpora of different size.
  state.SetItemsProcessed(static_cast<int64_t>(parses));
  state.counters["allocs/parse"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(parses));
  // Failures of the single untimed pass, so the number does not grow with the iterations.
  state.counters["invalid"] = static_cast<double>(failures);
}

// Each lambda has a type of its own, so run is instantiated once per parser and the call can be
// inlined, which a function pointer would make harder.
const auto kCmip6 = [](const std::string& p) { return drs::Cmip6::from_path(p); };
const auto kCmor = [](const std::string& p) { return drs::Cmip5::from_cmor_path(p); };
const auto kEsgf = [](const std::string& p) { return drs::Cmip5::from_esgf_path(p); };
const auto kCordex = [](const std::string& p) { return drs::Cordex::from_path(p); };
const auto kCmip7 = [](const std::string& p) { return drs::Cmip7::from_path(p); };
const auto kCordexCmip6 = [](const std::string& p) { return drs::CordexCmip6::from_path(p); };

// The number chooses the corpus and must match the parser beside it: a wrong pairing makes the
// valid benchmarks stop with an error, but the invalid ones would go on.
void BM_Cmip6Valid(benchmark::State& s) { run(s, corpus(0), kCmip6, true); }
void BM_CmorValid(benchmark::State& s) { run(s, corpus(1), kCmor, true); }
void BM_EsgfValid(benchmark::State& s) { run(s, corpus(2), kEsgf, true); }
void BM_CordexValid(benchmark::State& s) { run(s, corpus(3), kCordex, true); }
void BM_Cmip7Valid(benchmark::State& s) { run(s, corpus(4), kCmip7, true); }
void BM_CordexCmip6Valid(benchmark::State& s) { run(s, corpus(5), kCordexCmip6, true); }
void BM_Cmip6Invalid(benchmark::State& s) { run(s, invalid(0), kCmip6, false); }
void BM_CmorInvalid(benchmark::State& s) { run(s, invalid(1), kCmor, false); }
void BM_EsgfInvalid(benchmark::State& s) { run(s, invalid(2), kEsgf, false); }
void BM_CordexInvalid(benchmark::State& s) { run(s, invalid(3), kCordex, false); }

/// The first 2,000 paths of the CMIP6 corpus again and again: the paths stay
/// in the core's cache, as a path just produced by the directory walker does.
void BM_Cmip6ValidInCache(benchmark::State& s) {
  // Copied once and kept for later calls. The corpus must hold at least 2,000 paths for the end
  // iterator to be valid.
  static const std::vector<std::string> paths(corpus(0).begin(), corpus(0).begin() + 2000);
  run(s, paths, kCmip6, true);
}

/// Valid paths whose vocabulary words are not lower-case ASCII (upper-case
/// ASCII and non-ASCII words): the lower-casing path of the lookup.
void BM_CmorMixedCaseWords(benchmark::State& s) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out = corpus(1);
    for (std::string& path : out) {
      // The frequency is directory 6 and the realm directory 7.
      std::size_t at = 0;
      // Each step moves to the character after the next separator. In
      // "cmip5/output1/MOHC/CESM2/amip/mon/atmos/..." five steps lead to the "m" of "mon".
      for (int i = 0; i < 5; ++i) at = path.find('/', at) + 1;
      // Upper-case the first letter of the frequency and the whole realm word.
      for (std::size_t i = at, slashes = 0; i < path.size() && slashes < 2; ++i) {
        // The second separator after the start ends the loop, so the later directories and the
        // file name keep their case.
        if (path[i] == '/') {
          ++slashes;
        } else if (path[i] >= 'a' && path[i] <= 'z' &&
                   (slashes == 1 || i == at || path[i - 1] < 'a')) {
          path[i] = static_cast<char>(path[i] - 'a' + 'A');
        }
      }
    }
    return out;
  }();
  run(s, paths, kCmor, true);
}

void BM_PartialDateTime(benchmark::State& state) {
  // Four precisions, from the year alone to the second: the last text is 1850-01-01 12:30:59. One
  // iteration parses all four, so the time shown per iteration covers four parses.
  const std::array<std::string, 4> texts = {"1850", "185001", "18500101", "18500101123059"};
  std::size_t parses = 0;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      auto time = drs::PartialDateTime::from_str(text);
      benchmark::DoNotOptimize(time);
    }
    parses += texts.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(parses));
}

}  // namespace

// The unit suits a pass over 100,000 paths: at 100 ns per parse it takes 10 ms.
BENCHMARK(BM_Cmip6Valid)->Unit(benchmark::kMillisecond);
// This pass covers 2,000 paths, a fiftieth of the others, so its time is shown in microseconds.
// Compare it with BM_Cmip6Valid by items per second and not by time.
BENCHMARK(BM_Cmip6ValidInCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmorValid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EsgfValid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CordexValid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cmip7Valid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CordexCmip6Valid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmorMixedCaseWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cmip6Invalid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmorInvalid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EsgfInvalid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CordexInvalid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialDateTime);

BENCHMARK_MAIN();
