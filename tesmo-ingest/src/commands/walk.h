#pragma once
// What the subcommands that walk the datasets (`ingest`, `catalog`) share:
// the progress line, the JSON report, the errors of the engine and the end
// of the run.

#include <tl/expected.hpp>

#include <functional>
#include <string_view>

#include <tesmo/engine/control.h>
#include <tesmo/engine/ingest_error.h>
#include <tesmo/engine/report.h>
#include <tesmo/layout/dataset.h>

#include "tesmo_ingest/commands.h"
#include "tesmo_ingest/error.h"
#include "tesmo_ingest/interrupt.h"

namespace tesmo_ingest::commands {

/// The engine's error as the command shows it: an unknown dataset and a
/// catalogue that cannot be written as they are, any other under `context`;
/// for a --data-dir that lies in no dataset, with the roots of `drs` it may
/// lie in as advice.
AppError engine_error(const tesmo::engine::IngestError& error, std::string_view context,
                      const tesmo::layout::Config& drs);

/// Makes the JSON report's file when `opts` asks for one (before anything
/// is walked), then calls `run` with the control of the walk, whose status
/// line `opts.progress` shows until `run` returns; prints the report, writes
/// the JSON report and ends as report::publish() does. Returns the exit
/// status.
tl::expected<int, AppError> walk_datasets(
    const WalkOpts& opts, const InterruptWatch& interrupts,
    const std::function<tl::expected<tesmo::engine::IngestReport, AppError>(
        const tesmo::engine::IngestControl& control)>& run);

}  // namespace tesmo_ingest::commands
