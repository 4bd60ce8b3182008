#pragma once
// The whole paths phase: list the depots, turn each into lines of path specs
// on a pool of workers (one depot per worker at a time), and publish all
// lines, in listing order, as the depot path list file.

#include <chrono>
#include <cstdint>
#include <string>

#include "paths/paths_progress.h"
#include "client/client.h"
#include "platform/cancel.h"
#include "util/duration.h"
#include "util/error.h"

namespace corvane::paths {

/// Settings of one path generation, with the defaults of the paths flags
/// (the paths command's and the combined mode's). Ranges are checked by the
/// commands and again by the driver.
struct PathsSettings {
  std::string output;  ///< the depot path list file to write
  Duration pathTimeout = std::chrono::minutes(5);
  std::int64_t maxStreamFiles = 1000000;
  std::int64_t streamSizeSamples = 10;
  std::int64_t pathWorkers = 10;
};

/// Writes the depot path list file at output and gives the number of lines
/// written (a stream line of several specs counts once).
///
/// Fails before any client command with "path timeout must be positive" or
/// "maximum stream files, stream size samples, and path workers must be
/// positive", with "depot path output %q already exists" (kind AlreadyExists)
/// when anything is at output, and with the file system's error when the
/// output's directory cannot be made or cannot take a temporary file (made
/// and removed again to find out); a failed lookup of output is returned
/// unchanged. Something that appears at output during the run is never
/// replaced: the run then fails as "already exists". Runs at most min(depots, pathWorkers) workers;
/// the first depot that fails ends the run with its error and kills every client command still
/// running. On any failure the output is neither created nor changed, and no temporary file is left
/// behind.
///
/// Each depot done is logged at debug level; with progress given, the phase
/// counts its depots, running sizings, specs and splits there as it goes.
[[nodiscard]] Result<std::int64_t> generateDepotPathsWithWorkers(
    const Cancel& cancel, const Client& client, const std::string& output, Duration pathTimeout,
    std::int64_t maxStreamFiles, std::int64_t streamSizeSamples, std::int64_t pathWorkers,
    PathsProgress* progress = nullptr);

}  // namespace corvane::paths
