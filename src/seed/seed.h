#pragma once
// The seed driver: submit the revision list file to the replica in batches,
// throttled by its pull queue, with a checkpoint after every batch.

#include <cstdint>
#include <functional>
#include <string>

#include "client/dv_client.h"
#include "platform/cancel.h"
#include "seed/checkpoint.h"
#include "seed/reader.h"
#include "seed/seed_progress.h"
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
  /// Where the run keeps its figures for a progress display; none when null.
  SeedProgress* progress = nullptr;
};

/// Works through settings.input batch by batch: read, submit (unless a dry
/// run), checkpoint, wait for the pull queue; completes at the end of the
/// input, or with follow waits for more. With discoverInput set, discovery
/// writes the input first. Every failure ends the run; the checkpoint keeps
/// the last batch whose write finished.
///
/// Before anything else a run that seeds claims the checkpoint
/// (claimCheckpoint): a second run on it fails at once, and so does one whose
/// checkpoint cannot be written. A resume first reads the checkpoint, so that
/// a missing or mismatched one is refused with nothing made on disk. A run without resume warns before it
/// replaces an existing checkpoint. The input must remain the file the run
/// began with and never become shorter than the offset already read: either
/// change fails the run (kind Other), as does a counter that would pass the
/// 64-bit limit, before the batch concerned is submitted.
[[nodiscard]] Status runSeed(const Cancel& cancel, Logger& logger, const SeedSettings& settings);

/// The operations the driver is made of, in the order of a batch. runSeed
/// uses the real ones; a test or benchmark may wrap or replace some, for
/// instance to count checkpoint writes or to act at the follow wait.
struct SeedSteps {
  std::function<Result<std::int64_t>(const Cancel&, const DvClient&, const std::string& input,
                                     const std::string& output, std::int64_t workers, bool replace)>
      discover;
  std::function<Result<RevisionBatch>(const std::string& path, std::int64_t offset,
                                      std::int64_t linesRead, std::int64_t batchSize, LastLine)>
      read;
  std::function<Result<std::int64_t>(const Cancel&, const DvClient&, const RevisionList&)> submit;
  std::function<Result<platform::Published>(const std::string& path, const Checkpoint&)> save;
  std::function<Status(const Cancel&, const DvClient&, std::int64_t threshold, Duration interval)>
      waitForQueue;
  /// The follow wait: a one-shot timer raced against the handle.
  std::function<Status(const Cancel&, Duration interval)> waitForInput;

  /// With progress given, discovery and the queue polls report there.
  [[nodiscard]] static SeedSteps standard(SeedProgress* progress = nullptr);
};

/// runSeed with the given steps.
[[nodiscard]] Status runSeedWith(const Cancel& cancel, Logger& logger, const SeedSettings& settings,
                                 const SeedSteps& steps);

}  // namespace corvane
