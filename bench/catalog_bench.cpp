// Per-row cost of the catalogue on the walking thread (append_catalog_row)
// and the compression of catalogue rows into gzip members at several zlib
// levels and pool sizes: throughput of the input and the size ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tesmo/catalog/catalog.h"
#include "gzip.h"

namespace {

// Builds a record that depends on i alone. The member follows i % 10, the variable the tens digit
// and the year i % 150, so i = 27 gives r8i1p1f1, var2 and 1877, and the records repeat after 300.
tesmo::layout::Metadata cmip6_record(int i) {
  tesmo::layout::Metadata m;
  const std::string member = "r" + std::to_string(1 + i % 10) + "i1p1f1";
  const std::string variable = "var" + std::to_string(i / 10 % 10);
  m.path = "/archive/CMIP6/CMIP/MOHC/HadGEM3-GC31-LL/historical/" + member + "/Amon/" + variable +
           "/gn/v20190624/" + variable + "_Amon_HadGEM3-GC31-LL_historical_" + member + "_gn_" +
           std::to_string(1850 + i % 150) + "01-" + std::to_string(1850 + i % 150) + "12.nc";
  m.project = "CMIP6";
  m.product = "CMIP";
  m.institute = "MOHC";
  m.model = "HadGEM3-GC31-LL";
  m.experiment = "historical";
  m.time_frequency = "mon";
  m.realm = "atmos";
  m.cmor_table = "Amon";
  m.ensemble = member;
  m.variable = variable;
  m.version = "v20190624";
  ::drs::PartialDateTime start;
  start.year = 1850 + i % 150;
  start.month = 1;
  ::drs::PartialDateTime end = start;
  end.month = 12;
  m.time_range = tesmo::layout::TimeRange{start, end};
  return m;
}

void BM_CatalogRow(benchmark::State& state) {
  const tesmo::layout::Metadata m = cmip6_record(7);
  std::string row;
  for (auto _ : state) {
    // Clearing keeps the capacity in common implementations, so after the first iteration the time
    // is that of formatting and not of growing the string.
    row.clear();
    tesmo::catalog::append_catalog_row(row, m, "cmip6", true);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * row.size()));
}
BENCHMARK(BM_CatalogRow);

// 64 MiB of rows through one writer into /dev/null; args: level, threads.
void BM_GzipRows(benchmark::State& state) {
  std::string rows;
  // Rows are built before the timed loop. The last one may take the text slightly past 64 MiB.
  for (int i = 0; rows.size() < (64 << 20); ++i) {
    tesmo::catalog::append_catalog_row(rows, cmip6_record(i), "cmip6", true);
  }
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  uint64_t compressed = 0;
  for (auto _ : state) {
    // Pool and writer are made anew in each iteration, so their setup and teardown are timed too.
    // The writer is declared second and is destroyed before the pool it was given.
    tesmo::catalog::gzip::CompressPool pool(static_cast<unsigned>(state.range(1)),
                                   static_cast<int>(state.range(0)));
    tesmo::catalog::gzip::MemberWriter writer(pool, fd);
    // Feeds the rows in 4 KiB pieces without regard to row ends; substr shortens the last piece.
    for (std::size_t at = 0; at < rows.size(); at += 4096) {
      if (!writer.write(std::string_view(rows).substr(at, 4096))) state.SkipWithError("write");
    }
    compressed = writer.finish().value_or(0);
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
  // Input size over compressed size, so 4 means that the output is a quarter of the input.
  state.counters["ratio"] = static_cast<double>(rows.size()) / static_cast<double>(compressed);
}
// Runs all nine pairs of level and thread count. Real time is used because the CPU time of the
// benchmark thread would leave out work done on other threads.
BENCHMARK(BM_GzipRows)
    ->ArgNames({"level", "threads"})
    ->ArgsProduct({{1, 3, 6}, {1, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
