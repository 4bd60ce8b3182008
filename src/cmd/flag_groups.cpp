/*
 * Registers the flags of each phase on a command's parser and binds them to fields of the settings
 * record passed in, so that parsing fills the record directly. The default texts come from a
 * freshly built record, which keeps the help independent of what the caller's record holds at that
 * moment. Callers add several groups to one parser, so flag names must not collide across groups
 * used together. Ranges are a separate step after parsing: checkSeedNumbers covers the seeding
 * numbers, and the commands test the others themselves.
 */
#include "cmd/flag_groups.h"

#include <string>

#include "cli/values.h"

namespace corvane::cmd {

// The port and user flags register no default, so without them the record keeps the values it
// started with.
void addClientFlags(cli::App& app, ClientSettings& client) {
  app.textFlag("dvbin", "Path to dv executable", client.bin)
      .defaultValue(ClientSettings{}.bin)
      .pathValue();
  app.textFlag("dvport", "DVPORT override", client.port).shortName('p');
  app.textFlag("dvuser", "DVUSER override", client.user).shortName('u');
}

void addPathsFlags(cli::App& app, paths::PathsSettings& paths, std::string_view pathTimeoutHelp) {
  const paths::PathsSettings defaults;
  app.durationFlag("path-timeout", std::string(pathTimeoutHelp), paths.pathTimeout)
      .defaultValue(cli::durationText(defaults.pathTimeout));
  app.int64Flag("max-stream-files", "Estimated maximum files in each generated stream path",
                paths.maxStreamFiles)
      .defaultValue(std::to_string(defaults.maxStreamFiles));
  app.integerFlag("stream-size-samples", "Random stream paths sampled to estimate file counts",
                  paths.streamSizeSamples)
      .defaultValue(std::to_string(defaults.streamSizeSamples));
  app.integerFlag("path-workers", "Parallel depot path generation workers", paths.pathWorkers)
      .defaultValue(std::to_string(defaults.pathWorkers));
}

void addDiscoverFlags(cli::App& app, DiscoverSettings& discovery, DiscoverFlagNames names) {
  // Both name sets fill the same fields: `--workers 8` and `--discover-workers 8` each set
  // discovery.workers to 8.
  const bool command = names == DiscoverFlagNames::Command;
  app.integerFlag(command ? "workers" : "discover-workers",
                  "Parallel missing-file discovery workers", discovery.workers)
      .defaultValue(std::to_string(DiscoverSettings{}.workers));
  if (command) {
    app.switchFlag("replace", "Allow replacing an existing output file", discovery.replace);
    app.switchFlag("resume", "Resume a stopped discovery from its journal", discovery.resume);
  } else {
    // No flag here reaches discovery.resume, which keeps its initial value in the combined mode;
    // `--resume` there is the seeding flag from addSeedFlags.
    app.switchFlag("replace-input", "Allow discovery to replace an existing --input file",
                   discovery.replace);
  }
}

void addSeedFlags(cli::App& app, SeedSettings& seed, std::string_view pollIntervalHelp) {
  const SeedSettings defaults;
  app.integerFlag("batch-size", "Revisions submitted per verify command", seed.batchSize)
      .defaultValue(std::to_string(defaults.batchSize));
  app.integerFlag("max-pull-queue", "Maximum queued archive transfers before waiting",
                  seed.maxPullQueue)
      .defaultValue(std::to_string(defaults.maxPullQueue));
  app.durationFlag("poll-interval", std::string(pollIntervalHelp), seed.pollInterval)
      .defaultValue(cli::durationText(defaults.pollInterval));
  app.integerFlag("max-batches", "Stop after this many batches; zero means unlimited",
                  seed.maxBatches)
      .defaultValue(std::to_string(defaults.maxBatches));
  // The default depends on the input path, so it stands in the help text instead of being
  // registered as a fixed value.
  app.textFlag("checkpoint", "Checkpoint file (default: input.corvane.json)", seed.checkpointPath)
      .pathValue();
  app.switchFlag("resume", "Resume from checkpoint", seed.resume);
  app.switchFlag("follow", "Wait for appended input after reaching end of file", seed.follow);
  app.switchFlag("dry-run", "Validate and checkpoint batches without running dv", seed.dryRun);
}

Status checkSeedNumbers(const SeedSettings& seed) {
  // Zero is refused for the first three but accepted for maxBatches, where it means unlimited:
  // batch size 1, queue 1, an interval just above zero and 0 batches pass together.
  if (seed.batchSize < 1 || seed.maxPullQueue < 1 || seed.pollInterval <= Duration(0) ||
      seed.maxBatches < 0) {
    return fail(ErrorKind::Other, std::string(kSeedRangeMessage));
  }
  return ok();
}

}  // namespace corvane::cmd
