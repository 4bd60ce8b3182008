#pragma once
// The settings each command reads from its flags, as plain values.

#include <cstdint>
#include <string>

#include "cmd/progress_options.h"
#include "util/duration.h"

namespace corvane::cmd {

/// The paths command's flags.
struct PathsOptions {
  std::string output;
  std::string bin;
  std::string port;
  std::string user;
  Duration pathTimeout{};
  std::int64_t maxStreamFiles = 0;
  std::int64_t streamSizeSamples = 0;
  std::int64_t pathWorkers = 0;
  bool debug = false;
  ProgressOptions progress;
};

/// The discover command's flags.
struct DiscoverOptions {
  std::string paths;
  std::string output;
  std::string bin;
  std::string port;
  std::string user;
  std::int64_t workers = 0;
  bool replace = false;
  bool debug = false;
  ProgressOptions progress;
};

/// What the seed driver is given, field for field; the seed command fills
/// the first twelve, the combined mode all of them.
struct SeedOptions {
  std::string input;
  std::string bin;
  std::string port;
  std::string user;
  std::int64_t batchSize = 0;
  std::int64_t maxPullQueue = 0;
  Duration pollInterval{};
  std::int64_t maxBatches = 0;
  std::string checkpointPath;
  bool resume = false;
  bool follow = false;
  bool dryRun = false;
  std::string discoverInput;
  bool discoverOnly = false;
  std::int64_t discoverWorkers = 0;
  bool replaceInput = false;
  /// The progress flags; the command's, not the driver's.
  ProgressOptions progress;
};

/// The combined mode's flags.
struct LegacyOptions {
  SeedOptions seed;
  /// Path generation: --generate-depot-paths is the output, the client
  /// fields stay in seed.
  PathsOptions paths;
};

}  // namespace corvane::cmd
