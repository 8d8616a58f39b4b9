#pragma once
// A site for end-to-end runs of the built tesmo-ingest: a temporary
// configuration directory whose orbalis.conf points at a local Solr port, a
// data directory beside it, and the runs of the binary with that
// configuration.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace testing_support {

/// CDL of a netCDF file with the global attributes frequency "mon" and realm
/// "ocean", as a CMIP6 Omon file carries them.
inline constexpr const char* kOmonCdl = R"(netcdf f {
dimensions:
	time = 1 ;
variables:
	double time(time) ;
// global attributes:
		:frequency = "mon" ;
		:realm = "ocean" ;
data:
 time = 0 ;
}
)";

/// The orbalis.conf text for Solr on 127.0.0.1:`port` with the core "files".
std::string site_config(uint16_t port);

/// Runs tesmo-ingest (or `program`, e.g. a wrapper that starts it) with
/// `options.args`, then "--config-dir `config_dir`", then `command`, with
/// NO_COLOR set so that log lines carry no colour codes. An `ingest` or
/// `catalog` command gets extra_ingest_options() right after its first word.
ProcessResult run_with_config(const std::string& config_dir, const std::vector<std::string>& command,
                              ProcessOptions options = {},
                              const std::string& program = tesmo_ingest_binary());

/// The words of the environment variable TESMO_TEST_INGEST_OPTIONS,
/// separated by spaces: options of the walk, taken by both `ingest` and
/// `catalog`, with which CTest runs their tests a second time.
const std::vector<std::string>& extra_ingest_options();

/// `paths`, sorted.
std::vector<std::string> sorted(std::vector<std::string> paths);

/// A table of drs_config.toml: the dataset `name`, whose root is `root`
/// below data/, of the layout `format`, with further lines of TOML.
struct DatasetTable {
  std::string name;
  std::string root;
  std::string format = "cmor";
  std::vector<std::string> lines{};
};

/// config/ with orbalis.conf for Solr on `port` and data/ for the trees of the
/// datasets, in a temporary directory that is removed with the object. The
/// directory is readable by everyone, so that runs as an unprivileged user
/// can see it.
class Site {
 public:
  explicit Site(uint16_t port);

  /// The configuration directory config/.
  std::string config_dir() const;
  /// data/ or a path below it.
  std::string data(std::string_view relative = "") const;
  /// The paths of `relative` below data/, sorted.
  std::vector<std::string> under(std::vector<std::string> relative) const;
  /// Creates an empty file below data/ (with its parents); returns its path.
  std::string file(std::string_view relative) const;
  /// Creates a directory below data/ (with its parents); returns its path.
  std::string dir(std::string_view relative) const;
  /// Makes a netCDF file below data/ (with its parents) from the CDL text
  /// `cdl` with ncgen; the CDL file itself is kept outside data/.
  ProcessResult netcdf(std::string_view relative, std::string_view cdl = kOmonCdl) const;
  /// Writes config/drs_config.toml.
  void write_datasets(std::string_view toml) const;
  /// Writes config/drs_config.toml with these tables, in their order.
  void datasets(const std::vector<DatasetTable>& tables) const;
  /// Writes a file below config/ (orbalis.conf, a password file, ...) with the
  /// permissions `mode`; returns its path.
  std::string write_config(std::string_view relative, std::string_view content,
                           unsigned mode = 0644) const;

  /// Runs "ingest `extra`" with this configuration (see run_with_config()).
  /// With `unprivileged` and when running as root, for whom permissions do
  /// not hold, the binary is started through setpriv as user and group 65534.
  ProcessResult ingest(std::vector<std::string> extra = {}, ProcessOptions options = {},
                       bool unprivileged = false) const;
  /// Runs `command` (a subcommand and its arguments) as ingest() does.
  ProcessResult run(std::vector<std::string> command, ProcessOptions options = {},
                    bool unprivileged = false) const;

 private:
  TempDir tmp_;
};

}  // namespace testing_support
