// The combined single-command mode: the options of all three phases in one
// flag set; which options are given chooses path generation, discovery only,
// or seeding with an optional discovery first.
#include "client/dv_client.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/logger.h"
#include "cmd/options.h"
#include "cmd/paths_job.h"
#include "cmd/progress.h"
#include "cmd/combined_seed.h"
#include "cmd/seed_flags.h"

namespace corvane::cmd {

cli::App legacyApp(LegacyOptions& o, Writer& out, Writer& err) {
  cli::App app = commandApp(std::string(kProgramName), out, err);
  SeedOptions& s = o.seed;
  PathsOptions& p = o.paths;
  app.textFlag("input", "File of depot revisions, one //depot/file#rev per line", s.input)
      .pathValue();
  addClientFlags(app, s.bin, s.port, s.user);
  addSeedFlags(app, s, "Queue and follow polling interval");
  app.textFlag("discover-input",
               "File of depot path specs to scan in parallel for missing revisions",
               s.discoverInput)
      .pathValue();
  app.switchFlag("discover-only", "Stop after writing revisions discovered from --discover-input",
                 s.discoverOnly);
  app.integerFlag("discover-workers", "Parallel missing-file discovery workers",
                  s.discoverWorkers)
      .defaultValue("10");
  app.switchFlag("replace-input", "Allow discovery to replace an existing --input file",
                 s.replaceInput);
  app.textFlag("generate-depot-paths",
               "Write recursively sized local and stream depot paths to this file", p.output)
      .pathValue();
  app.durationFlag("path-timeout",
                   "Maximum duration for each dv sizes command while generating depot paths",
                   p.pathTimeout)
      .defaultValue("5m");
  app.int64Flag("max-stream-files", "Estimated maximum files in each generated stream path",
                p.maxStreamFiles)
      .defaultValue("1000000");
  app.integerFlag("stream-size-samples", "Random stream paths sampled to estimate file counts",
                  p.streamSizeSamples)
      .defaultValue("10");
  app.integerFlag("path-workers", "Parallel depot path generation workers", p.pathWorkers)
      .defaultValue("10");
  app.switchFlag("debug", "Print dv commands", p.debug);
  addProgressFlags(app, s.progress);
  return app;
}

namespace {

// All nine numbers are checked whichever job runs, with the seed command's
// message, so a bad value never waits for the day its job is chosen.
Status checkNumbers(const LegacyOptions& o) {
  const SeedOptions& s = o.seed;
  const PathsOptions& p = o.paths;
  TRY(checkSeedNumbers(s));
  TRY(checkProgressFlags(s.progress));
  if (s.discoverWorkers < 1 || p.pathTimeout <= Duration(0) || p.maxStreamFiles < 1 ||
      p.streamSizeSamples < 1 || p.pathWorkers < 1) {
    return fail(ErrorKind::Other, std::string(kSeedRangeMessage));
  }
  return ok();
}

Status generateDepotPaths(const Cancel& root, LegacyOptions& o, Writer& out, Writer& err) {
  const SeedOptions& s = o.seed;
  if (!s.discoverInput.empty() || s.discoverOnly || s.resume || s.follow || s.dryRun) {
    return fail(ErrorKind::Other,
                "--generate-depot-paths cannot be combined with discovery or seeding options");
  }
  o.paths.bin = s.bin;
  o.paths.port = s.port;
  o.paths.user = s.user;
  StatusLine status(err, statusShown(s.progress));
  Logger logger = commandLogger(status, o.paths.debug);
  ProgressDisplay display(status, logger, s.progress.every);
  return runPathsJob(root, o.paths, logger, out, &display);
}

Status seed(const Cancel& root, LegacyOptions& o, Writer& err) {
  SeedOptions& s = o.seed;
  if (s.discoverOnly && s.discoverInput.empty()) {
    return fail(ErrorKind::Other, "--discover-only requires --discover-input");
  }
  if (s.dryRun && !s.discoverInput.empty()) {
    return fail(ErrorKind::Other, "--dry-run cannot be combined with --discover-input");
  }
  if (s.resume && !s.discoverInput.empty()) {
    return fail(ErrorKind::Other, "--resume cannot be combined with --discover-input");
  }
  StatusLine status(err, statusShown(s.progress));
  Logger logger = commandLogger(status, o.paths.debug);
  ProgressDisplay display(status, logger, s.progress.every);
  const DvClient client({.bin = s.bin, .port = s.port, .user = s.user}, &logger);
  return runSeedShown(root, client, logger, seedSettings(s),
                      {.paths = s.discoverInput,
                       .workers = s.discoverWorkers,
                       .replace = s.replaceInput ? ReplaceOutput::Yes : ReplaceOutput::No,
                       .only = s.discoverOnly},
                      &display);
}

}  // namespace

Status runLegacy(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                 Writer& err) {
  LegacyOptions o;
  cli::App app = legacyApp(o, out, err);
  if (TRY(app.parse(args)) == cli::Outcome::Exit) {
    return ok();
  }

  TRY(checkNumbers(o));
  if (o.seed.input.empty() && o.paths.output.empty()) {
    return fail(ErrorKind::Other, "--input is required unless --generate-depot-paths is used");
  }
  if (!o.paths.output.empty()) {
    return generateDepotPaths(root, o, out, err);
  }
  return seed(root, o, err);
}

}  // namespace corvane::cmd
