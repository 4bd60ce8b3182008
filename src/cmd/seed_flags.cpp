/*
 * Binds the seeding flags to an options struct, checks their ranges and copies them into the
 * driver's settings. The check belongs after parsing, since registration itself tests no range.
 */
#include "cmd/seed_flags.h"

namespace corvane::cmd {

void addSeedFlags(cli::App& app, SeedOptions& s, std::string_view pollIntervalHelp) {
  app.integerFlag("batch-size", "Revisions submitted per verify command", s.batchSize)
      .defaultValue("10000");
  app.integerFlag("max-pull-queue", "Maximum queued archive transfers before waiting",
                  s.maxPullQueue)
      .defaultValue("100000");
  app.durationFlag("poll-interval", std::string(pollIntervalHelp), s.pollInterval)
      .defaultValue("30s");
  app.integerFlag("max-batches", "Stop after this many batches; zero means unlimited",
                  s.maxBatches)
      .defaultValue("0");
  app.textFlag("checkpoint", "Checkpoint file (default: input.corvane.json)", s.checkpointPath)
      .pathValue();
  app.switchFlag("resume", "Resume from checkpoint", s.resume);
  app.switchFlag("follow", "Wait for appended input after reaching end of file", s.follow);
  app.switchFlag("dry-run", "Validate and checkpoint batches without running dv", s.dryRun);
}

Status checkSeedNumbers(const SeedOptions& s) {
  // A batch limit of zero passes because it means unlimited, while a zero poll interval fails. One
  // message covers all four, so it does not tell which value was wrong.
  if (s.batchSize < 1 || s.maxPullQueue < 1 || s.pollInterval <= Duration(0) ||
      s.maxBatches < 0) {
    return fail(ErrorKind::Other, std::string(kSeedRangeMessage));
  }
  return ok();
}

// A new option must be copied here as well to reach the driver. The progress pointer is not set
// here; runSeedShown sets it when a display is on.
SeedSettings seedSettings(const SeedOptions& s) {
  SeedSettings out;
  out.input = s.input;
  out.batchSize = s.batchSize;
  out.maxPullQueue = s.maxPullQueue;
  out.pollInterval = s.pollInterval;
  out.maxBatches = s.maxBatches;
  out.checkpointPath = s.checkpointPath;
  out.resume = s.resume;
  out.follow = s.follow;
  out.dryRun = s.dryRun;
  return out;
}

}  // namespace corvane::cmd
