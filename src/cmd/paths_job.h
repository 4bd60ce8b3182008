#pragma once
// The path generation job, shared by the paths command and the combined mode.

#include "cmd/options.h"
#include "util/error.h"
#include "util/log.h"
#include "util/writer.h"

namespace corvane::cmd {

/// Runs the paths phase with the client made of o's client fields and the
/// run's logger, under a handle that is never cancelled. On success writes
/// "Wrote %d depot paths to %s\n" (the output path as typed) to out; a
/// failure is wrapped as "generate depot paths: %w".
[[nodiscard]] Status runPathsJob(const PathsOptions& o, Logger& logger, Writer& out);

}  // namespace corvane::cmd
