/*
 * Lists the configured datasets in the order of the configuration, one line each, gathering the
 * text first and writing it in one call.
 */
#include <string>

#include <base/json_writer.h>
#include <base/log.h>
#include <base/std_output.h>
#include <tesmo/layout/config_builder.h>

#include "tesmo_ingest/commands.h"

namespace tesmo_ingest::commands {

tl::expected<int, AppError> datasets(const DatasetsOpts& opts, const tesmo::layout::Config& drs) {
  std::string out;
  for (const tesmo::layout::Dataset& dataset : drs.datasets) {
    if (opts.json) {
      // A new writer for each dataset makes every line a JSON object of its own: two datasets give
      // two objects, not an array.
      tesmo::json::Writer line;
      line.begin_object();
      line.key("name").string(dataset.name);
      line.key("root_dir").string(dataset.root());
      line.key("drs_format").string(tesmo::layout::drs_format_name(dataset.drs_format.kind()));
      out += line.end_object().take();
    } else {
      // A name is one line whatever it holds; --json gives it as it is.
      out += tesmo::log::shown(dataset.name);
    }
    out += '\n';
  }
  // run_parsed compares this message with output_error(stdout) and leaves the printing to run.
  if (tesmo::std_output::write(stdout, out) != 0) return tl::unexpected(output_error(stdout));
  return 0;
}

}  // namespace tesmo_ingest::commands
