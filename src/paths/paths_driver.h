#pragma once
// The whole paths phase: list the depots, turn each into lines of path specs
// on a pool of workers (one depot per worker at a time), and publish all
// lines, in listing order, as the depot path list file.

#include <cstdint>
#include <string>

#include "paths/runner.h"
#include "platform/cancel.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane::paths {

/// Writes the depot path list file at output and gives the number of lines
/// written (a stream line of several specs counts once).
///
/// Fails before any client command with "path timeout must be positive" or
/// "maximum stream files, stream size samples, and path workers must be
/// positive", and with "depot path output %q already exists" (kind
/// AlreadyExists) when anything is at output; a failed lookup of output is
/// returned unchanged. Runs at most min(depots, pathWorkers) workers; the
/// first depot that fails ends the run with its error and kills every client
/// command still running. On any failure the output is neither created nor
/// changed, and no temporary file is left behind.
[[nodiscard]] Result<std::int64_t> generateDepotPathsWithWorkers(
    const Cancel& cancel, const CommandRunner& client, const std::string& output,
    Duration pathTimeout, std::int64_t maxStreamFiles, std::int64_t streamSizeSamples,
    std::int64_t pathWorkers);

}  // namespace corvane::paths
