#include "seed/seed.h"

#include "discover/discover.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "seed/batch_submit.h"
#include "seed/throttle.h"
#include "util/format.h"

namespace corvane {

SeedSteps SeedSteps::standard() {
  SeedSteps steps;
  steps.discover = [](const Cancel& cancel, const DvClient& client, const std::string& input,
                      const std::string& output, std::int64_t workers, bool replace) {
    return discoverRevisions(cancel, client, input, output, workers,
                             replace ? ReplaceOutput::Yes : ReplaceOutput::No, "--replace-input");
  };
  steps.read = readBatch;
  steps.submit = verifyBatch;
  steps.save = [](const std::string& path, const Checkpoint& record) {
    return writeCheckpoint(path, record);
  };
  steps.waitForQueue = queueWaitForRun();  // a refusal of pull -h holds for the run
  steps.waitForInput = [](const Cancel& cancel, Duration interval) {
    return cancel.sleepFor(interval);
  };
  return steps;
}

Status runSeed(const Cancel& cancel, Logger& logger, const SeedSettings& settings) {
  return runSeedWith(cancel, logger, settings, SeedSteps::standard());
}

namespace {

// Discovery writes the revision list file that seeding then reads.
Status discoverFirst(const Cancel& cancel, Logger& logger, const SeedSettings& s,
                     const DvClient& client, const std::string& input, const SeedSteps& steps) {
  const std::string paths = TRY(platform::absolutePath(s.discoverInput));
  logger.infof("Discovering missing revisions from %s with %d workers", paths, s.discoverWorkers);
  auto written = steps.discover(cancel, client, paths, input, s.discoverWorkers, s.replaceInput);
  if (!written) {
    return fail(errorf("discover missing revisions: %w", written.error()));
  }
  logger.infof("Discovery wrote %d missing revisions to %s", *written, input);
  return ok();
}

}  // namespace

Status runSeedWith(const Cancel& cancel, Logger& logger, const SeedSettings& s,
                   const SeedSteps& steps) {
  const std::string input = TRY(platform::absolutePath(s.input));
  const DvClient client{.bin = s.bin, .port = s.port, .user = s.user, .logger = &logger};

  if (!s.discoverInput.empty()) {
    TRY(discoverFirst(cancel, logger, s, client, input, steps));
    if (s.discoverOnly) {
      return ok();
    }
  }

  Checkpoint record;
  record.Input = input;
  if (s.resume) {
    record = TRY(loadCheckpoint(s.checkpointPath, input));
    logger.infof("Resuming after %d processed revisions in %d batches", record.Processed,
                 record.Batches);
  }

  // While following, another process may be in the middle of writing the
  // last line: it is read only once its LF has arrived.
  const LastLine lastLine = s.follow ? LastLine::WaitForNewline : LastLine::TakeUnterminated;
  for (;;) {
    const RevisionBatch batch =
        TRY(steps.read(input, record.Offset, record.LinesRead, s.batchSize, lastLine));
    if (batch.revisions.empty()) {
      if (!s.follow || !batch.endOfFile) {
        record.CompletedAt = platform::utcNow();
        return steps.save(s.checkpointPath, record);
      }
      logger.infof("Waiting for additional input in %s", input);
      TRY(steps.waitForInput(cancel, s.pollInterval));
      continue;
    }

    const std::int64_t number = record.Batches + 1;
    const auto size = static_cast<std::int64_t>(batch.revisions.size());
    std::int64_t transfers = 0;
    if (s.dryRun) {
      logger.infof("Dry run: batch %d contains %d revisions", number, size);
    } else {
      auto submitted = steps.submit(cancel, client, batch.revisions);
      if (!submitted) {
        return fail(errorf("batch %d: %w", number, submitted.error()));
      }
      transfers = *submitted;
    }

    // Progress is recorded after the submission and before the queue wait: a
    // run that ends in between repeats this batch when resumed, never skips it.
    record.Offset = batch.offset;
    record.LinesRead = batch.linesRead;
    record.Processed += size;
    record.Batches += 1;
    TRY(steps.save(s.checkpointPath, record));
    logger.infof("Batch %d queued %d transfers from %d revisions (%d total processed)", number,
                 transfers, size, record.Processed);

    if (!s.dryRun) {
      TRY(steps.waitForQueue(cancel, client, s.maxPullQueue, s.pollInterval));
    }
    if (s.maxBatches > 0 && record.Batches >= s.maxBatches) {
      logger.infof("Reached maximum batch limit %d", s.maxBatches);
      return ok();
    }
  }
}

}  // namespace corvane
