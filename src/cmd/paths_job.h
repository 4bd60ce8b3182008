#pragma once
// The path generation job, shared by the paths command and the combined mode.

#include "client/dv_client.h"
#include "cmd/progress.h"
#include "paths/paths_driver.h"
#include "platform/cancel.h"
#include "util/error.h"
#include "util/log.h"
#include "util/writer.h"

namespace corvane::cmd {

/// Runs the paths phase with the client given and the run's logger, under
/// the run's root handle. On success writes "Wrote %d depot paths to %s\n"
/// (the output path as typed) to out; a failure is wrapped as "generate depot
/// paths: %w". With a display, the phase is shown on it while it runs.
[[nodiscard]] Status runPathsJob(const Cancel& root, const ClientSettings& client,
                                 const paths::PathsSettings& p, Logger& logger, Writer& out,
                                 ProgressDisplay* display = nullptr);

}  // namespace corvane::cmd
