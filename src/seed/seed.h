#pragma once
// The seed driver: submit the revision list file to the replica in batches,
// throttled by its pull queue, with a checkpoint after every batch.

#include <cstdint>
#include <functional>
#include <string>

#include "client/client.h"
#include "platform/cancel.h"
#include "seed/checkpoint.h"
#include "seed/reader.h"
#include "seed/seed_progress.h"
#include "util/duration.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane {

/// Settings of one seed run, with the defaults of the seed command's flags.
/// Ranges are checked by the commands, not here.
struct SeedSettings {
  std::string input;
  std::int64_t batchSize = 10000;
  std::int64_t maxPullQueue = 100000;
  Duration pollInterval = std::chrono::seconds(30);
  std::int64_t maxBatches = 0;  ///< 0: no limit
  std::string checkpointPath;   ///< empty: defaultCheckpointPath(input)
  bool resume = false;
  bool follow = false;
  bool dryRun = false;
  /// Where the run keeps its figures for a progress display; none when null.
  SeedProgress* progress = nullptr;
};

/// The checkpoint path when none is given: the input as typed with
/// ".corvane.json" appended, so it lies beside the input.
[[nodiscard]] std::string defaultCheckpointPath(const std::string& input);

/// The operations the driver is made of, in the order of a batch. runSeed
/// uses the real ones unless told otherwise; a test or benchmark may wrap or
/// replace some, for instance to count checkpoint writes or to act at the
/// follow wait.
struct SeedSteps {
  /// Run once the checkpoint is claimed and before the first batch, with the
  /// input's absolute path: what writes the input first (the combined mode's
  /// discovery). Empty: none. Its failure ends the run unchanged.
  std::function<Status(const Cancel&, const std::string& input)> prelude;
  /// readBatch; the list passed in is the last batch's, done with.
  std::function<Result<RevisionBatch>(const std::string& path, std::int64_t offset,
                                      std::int64_t linesRead, std::int64_t batchSize, LastLine,
                                      RevisionList storage)>
      read;
  std::function<Result<std::int64_t>(const Cancel&, const Client&, const RevisionList&)> submit;
  std::function<Result<platform::Published>(const std::string& path, const Checkpoint&)> save;
  std::function<Status(const Cancel&, const Client&, std::int64_t threshold, Duration interval)>
      waitForQueue;
  /// The follow wait: a one-shot timer raced against the handle.
  std::function<Status(const Cancel&, Duration interval)> waitForInput;

  /// With progress given, discovery and the queue polls report there.
  [[nodiscard]] static SeedSteps standard(SeedProgress* progress = nullptr);
};

/// Works through settings.input batch by batch with the client given: read,
/// submit (unless a dry run), checkpoint, wait for the pull queue; completes
/// at the end of the input, or with follow waits for more. Every failure ends
/// the run; the checkpoint keeps the last batch whose write finished.
///
/// Before anything else the run claims the checkpoint (claimCheckpoint): a
/// second run on it fails at once, and so does one whose checkpoint cannot be
/// written; only then runs the prelude, if any. A symbolic link at the
/// checkpoint's name is followed first (platform::followLinks), so the lock,
/// the reads and the writes are those of the file it leads to. A resume first reads the
/// checkpoint, so that a missing or mismatched one is refused with nothing
/// made on disk. A run without resume warns before it replaces an existing
/// checkpoint. The input must remain the file the run began with and never
/// become shorter than the offset already read: either change fails the run
/// (kind Other), as does a counter that would pass the 64-bit limit, before
/// the batch concerned is submitted.
[[nodiscard]] Status runSeed(const Cancel& cancel, const Client& client, Logger& logger,
                             const SeedSettings& settings,
                             const SeedSteps& steps = SeedSteps::standard());

}  // namespace corvane
