#include "seed/seed.h"

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "seed/batch_submit.h"
#include "seed/throttle.h"
#include "util/format.h"

namespace corvane {

std::string defaultCheckpointPath(const std::string& input) { return input + ".corvane.json"; }

SeedSteps SeedSteps::standard(SeedProgress* progress) {
  SeedSteps steps;
  steps.read = readBatch;
  steps.submit = verifyBatch;
  steps.save = [](const std::string& path, const Checkpoint& record) {
    return writeCheckpoint(path, record);
  };
  QueueObserver observe;
  if (progress != nullptr) {
    observe = [progress](const QueueStatus& q, std::int64_t threshold) {
      progress->update([&](SeedFigures& f) {
        f.queueTotal = q.total;
        f.threshold = threshold;
        f.stage =
            q.total > threshold ? SeedFigures::Stage::WaitingForQueue : SeedFigures::Stage::Seeding;
      });
    };
  }
  // A refusal of pull -h holds for the run.
  steps.waitForQueue = queueWaitForRun(std::move(observe));
  steps.waitForInput = [](const Cancel& cancel, Duration interval) {
    return cancel.sleepFor(interval);
  };
  return steps;
}

namespace {

template <typename F>
void show(const SeedSettings& s, F&& change) {
  if (s.progress != nullptr) {
    s.progress->update(std::forward<F>(change));
  }
}

// The record after a batch of `size` revisions that the reader took up to
// `batch`'s position; fails instead of letting a counter wrap.
Result<Checkpoint> advanced(Checkpoint record, const RevisionBatch& batch, std::int64_t size) {
  record.Offset = batch.offset;
  record.LinesRead = batch.linesRead;
  if (__builtin_add_overflow(record.Processed, size, &record.Processed)) {
    return fail(ErrorKind::Other,
                "checkpoint count of processed revisions passes the 64-bit limit");
  }
  if (__builtin_add_overflow(record.Batches, 1, &record.Batches)) {
    return fail(ErrorKind::Other, "checkpoint count of batches passes the 64-bit limit");
  }
  return record;
}

// The input must stay the file the run began with, and must not lose what
// was already read from it: going on from the offset in a shorter or another
// file would skip revisions, submit half lines, or wait for ever.
class SameInput {
 public:
  explicit SameInput(std::string input) : input_(std::move(input)) {}

  Status check(const RevisionBatch& batch, std::int64_t offset) {
    if (batch.fileSize < offset) {
      return fail(errorf("input %q has %d bytes, fewer than the %d already read from it", input_,
                         batch.fileSize, offset));
    }
    if (!first_) {
      first_ = batch.file;
    } else if (*first_ != batch.file) {
      return fail(errorf("input %q was replaced by another file while it was seeded", input_));
    }
    return ok();
  }

 private:
  std::string input_;
  std::optional<platform::FileIdentity> first_;
};

Status save(Logger& logger, const SeedSteps& steps, const std::string& path,
            const Checkpoint& record) {
  const platform::Published published = TRY(steps.save(path, record));
  if (published.unflushed) {
    logger.warnf("Wrote %s but could not flush its directory to disk: %s", path,
                 *published.unflushed);
  }
  return ok();
}

/// The batch loop, from the record's position on. `recorded` is the number
/// of batches the checkpoint file holds (it was loaded, or written by this
/// loop), or -1 while there is none of this run.
Status seedBatches(const Cancel& cancel, Logger& logger, const SeedSettings& s,
                   const SeedSteps& steps, const Client& client, const std::string& input,
                   Checkpoint& record, std::int64_t& recorded) {
  // While following, another process may be in the middle of writing the
  // last line: it is read only once its LF has arrived.
  const LastLine lastLine = s.follow ? LastLine::WaitForNewline : LastLine::TakeUnterminated;
  SameInput sameInput(input);
  // Each batch is read into the memory of the one before, once that is done with.
  RevisionBatch batch;
  for (;;) {
    batch = TRY(steps.read(input, record.Offset, record.LinesRead, s.batchSize, lastLine,
                           std::move(batch.revisions)));
    TRY(sameInput.check(batch, record.Offset));
    show(s, [&batch](SeedFigures& f) { f.inputBytes = batch.fileSize; });
    if (batch.revisions.empty()) {
      if (!s.follow || !batch.endOfFile) {
        record.CompletedAt = platform::utcNow();
        return save(logger, steps, s.checkpointPath, record);
      }
      if (batch.unterminated) {
        logger.infof("Waiting for additional input in %s, whose last line has no line end yet",
                     input);
      } else {
        logger.infof("Waiting for additional input in %s", input);
      }
      show(s, [](SeedFigures& f) { f.stage = SeedFigures::Stage::WaitingForInput; });
      TRY(steps.waitForInput(cancel, s.pollInterval));
      show(s, [](SeedFigures& f) { f.stage = SeedFigures::Stage::Seeding; });
      continue;
    }

    const auto size = static_cast<std::int64_t>(batch.revisions.size());
    // Counted before the submission: a batch whose progress could not be
    // recorded is not sent.
    const Checkpoint next = TRY(advanced(record, batch, size));
    const std::int64_t number = next.Batches;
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
    record = next;
    TRY(save(logger, steps, s.checkpointPath, record));
    recorded = record.Batches;
    show(s, [&](SeedFigures& f) {
      f.processed = record.Processed;
      f.batches = record.Batches;
      f.offset = record.Offset;
      f.transfers += transfers;
    });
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

/// What a seeding stopped from outside (an interrupt) tells the user: where
/// --resume goes on, or that nothing is recorded to go on from.
Error stoppedSeeding(const Error& why, const std::string& checkpointPath, std::int64_t recorded) {
  if (recorded < 0) {
    return errorf("%w; no batch was recorded, so a new run starts from the beginning", why);
  }
  if (recorded == 0) {
    return errorf("%w; --resume continues from the checkpoint %q", why, checkpointPath);
  }
  return errorf("%w; --resume continues from the checkpoint %q after batch %d", why, checkpointPath,
                recorded);
}

}  // namespace

Status runSeed(const Cancel& cancel, const Client& client, Logger& logger,
               const SeedSettings& settings, const SeedSteps& steps) {
  SeedSettings s = settings;
  if (s.checkpointPath.empty()) {
    s.checkpointPath = defaultCheckpointPath(s.input);
  }
  // A checkpoint reached through a symbolic link is the file the link leads
  // to: its lock, its reads and its writes, so that a run given the link and
  // one given the file are kept apart by one lock, and the link stays a link
  // instead of being replaced by the first write.
  s.checkpointPath = TRY(platform::followLinks(s.checkpointPath));
  const std::string input = TRY(platform::absolutePath(s.input));

  // Held until the run ends: a second run on this checkpoint would submit
  // every batch again and move the checkpoint back. Taken before a prelude
  // that writes the input, and with a check that the checkpoint can be
  // written there, so neither problem shows only after hours of work.
  // A resume looks at the checkpoint first, so that a missing or wrong one is
  // refused with nothing made on disk; it reads it again once it holds it.
  if (s.resume) {
    TRY(loadCheckpoint(s.checkpointPath, input));
  }
  const platform::FileLock claim = TRY(claimCheckpoint(s.checkpointPath));

  if (steps.prelude) {
    TRY(steps.prelude(cancel, input));
  }

  Checkpoint record;
  record.Input = input;
  if (s.resume) {
    record = TRY(loadCheckpoint(s.checkpointPath, input));
    logger.infof("Resuming after %d processed revisions in %d batches", record.Processed,
                 record.Batches);
  } else if (TRY(platform::pathExists(s.checkpointPath))) {
    logger.warnf("Replacing checkpoint %s; --resume would continue from it", s.checkpointPath);
  }

  show(s, [&](SeedFigures& f) {
    f.stage = SeedFigures::Stage::Seeding;
    f.follow = s.follow;
    f.dryRun = s.dryRun;
    f.threshold = s.maxPullQueue;
    f.processed = f.startProcessed = record.Processed;
    f.batches = record.Batches;
    f.offset = f.startOffset = record.Offset;
  });
  std::int64_t recorded = s.resume ? record.Batches : -1;
  Status seeded = seedBatches(cancel, logger, s, steps, client, input, record, recorded);
  if (!seeded && cancel.done()) {
    return fail(stoppedSeeding(cancel.status().error(), s.checkpointPath, recorded));
  }
  return seeded;
}

}  // namespace corvane
