#pragma once
// The seed driver: submit the revision list file to the replica in batches,
// throttled by its pull queue, with a checkpoint after every batch.

#include <cstdint>
#include <string>

#include "platform/cancel.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane {

/// Settings of one seed run; filled field by field by the seed command and
/// the combined mode. Ranges are checked by the commands, not here.
struct SeedSettings {
  std::string input;
  std::string bin;
  std::string port;
  std::string user;
  std::int64_t batchSize = 10000;
  std::int64_t maxPullQueue = 100000;
  Duration pollInterval = std::chrono::seconds(30);
  std::int64_t maxBatches = 0;
  std::string checkpointPath;
  bool resume = false;
  bool follow = false;
  bool dryRun = false;
  std::string discoverInput;
  bool discoverOnly = false;
  std::int64_t discoverWorkers = 0;
  bool replaceInput = false;
};

[[nodiscard]] Status runSeed(const Cancel& cancel, Logger& logger, const SeedSettings& settings);

}  // namespace corvane
