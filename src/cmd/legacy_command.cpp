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
#include "cmd/flag_groups.h"

namespace corvane::cmd {

cli::App legacyApp(LegacyOptions& o, Writer& out, Writer& err) {
  cli::App app = commandApp(std::string(kProgramName), out, err);
  // Not marked required, because path generation runs without an input; runLegacy makes the check
  // once it knows whether `--generate-depot-paths` was given.
  app.textFlag("input", "File of depot revisions, one //depot/file#rev per line", o.seed.input)
      .pathValue();
  addClientFlags(app, o.client);
  addSeedFlags(app, o.seed, "Queue and follow polling interval");
  app.textFlag("discover-input",
               "File of depot path specs to scan in parallel for missing revisions",
               o.discovery.paths)
      .pathValue();
  app.switchFlag("discover-only", "Stop after writing revisions discovered from --discover-input",
                 o.discoverOnly);
  // The combined names are needed on this parser: the seeding group above has already registered
  // `--resume`, which the discover command's own names would register a second time.
  addDiscoverFlags(app, o.discovery, DiscoverFlagNames::Combined);
  app.textFlag("generate-depot-paths",
               "Write recursively sized local and stream depot paths to this file", o.paths.output)
      .pathValue();
  addPathsFlags(app, o.paths,
                "Maximum duration for each dv sizes command while generating depot paths");
  app.switchFlag("debug", "Print dv commands", o.debug);
  addProgressFlags(app, o.progress);
  return app;
}

namespace {

// All nine numbers are checked whichever job runs, with the seed command's
// message, so a bad value never waits for the day its job is chosen.
Status checkNumbers(const LegacyOptions& o) {
  const paths::PathsSettings& p = o.paths;
  // The first failing check decides the message, and the seeding numbers come first.
  TRY(checkSeedNumbers(o.seed));
  TRY(checkProgressFlags(o.progress));
  // These five and the four in checkSeedNumbers make up the nine. A seeding run with
  // `--path-workers 0` therefore fails here, although it would generate no paths.
  if (o.discovery.workers < 1 || p.pathTimeout <= Duration(0) || p.maxStreamFiles < 1 ||
      p.streamSizeSamples < 1 || p.pathWorkers < 1) {
    return fail(ErrorKind::Other, std::string(kSeedRangeMessage));
  }
  return ok();
}

Status generateDepotPaths(const Cancel& root, const LegacyOptions& o, Writer& out, Writer& err) {
  const SeedSettings& s = o.seed;
  // A path generation run stops after the list is written, so switches that steer a later phase
  // are refused instead of being silently ignored. This comes before the logger is created, so the
  // refusal writes no log line.
  if (!o.discovery.paths.empty() || o.discoverOnly || s.resume || s.follow || s.dryRun) {
    return fail(ErrorKind::Other,
                "--generate-depot-paths cannot be combined with discovery or seeding options");
  }
  StatusLine status(err, statusShown(o.progress));
  Logger logger = commandLogger(status, o.debug);
  ProgressDisplay display(status, logger, o.progress.every);
  return runPathsJob(root, o.client, o.paths, logger, out, &display);
}

// Takes no output writer, as seeding has no result line.
Status seed(const Cancel& root, const LegacyOptions& o, Writer& err) {
  const SeedSettings& s = o.seed;
  const bool discovers = !o.discovery.paths.empty();
  // Checked first, so `--discover-only --dry-run` without a discovery input gets this message.
  // Past this point discoverOnly implies discovers.
  if (o.discoverOnly && !discovers) {
    return fail(ErrorKind::Other, "--discover-only requires --discover-input");
  }
  if (s.dryRun && discovers) {
    return fail(ErrorKind::Other, "--dry-run cannot be combined with --discover-input");
  }
  if (s.resume && discovers) {
    return fail(ErrorKind::Other, "--resume cannot be combined with --discover-input");
  }
  StatusLine status(err, statusShown(o.progress));
  Logger logger = commandLogger(status, o.debug);
  ProgressDisplay display(status, logger, o.progress.every);
  // The client keeps the logger's address, so it is declared after the logger and goes away before
  // it.
  const DvClient client(o.client, &logger);
  return runSeedShown(root, client, logger, s, o.discovery,
                      o.discoverOnly ? DiscoveryOnly::Yes : DiscoveryOnly::No, &display);
}

}  // namespace

Status runLegacy(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                 Writer& err) {
  LegacyOptions o;
  cli::App app = legacyApp(o, out, err);
  if (TRY(app.parse(args)) == cli::Outcome::Exit) {
    return ok();
  }

  // The numbers are checked before the job is chosen, so a bad number is reported ahead of a
  // missing `--input`.
  TRY(checkNumbers(o));
  if (o.seed.input.empty() && o.paths.output.empty()) {
    return fail(ErrorKind::Other, "--input is required unless --generate-depot-paths is used");
  }
  // The output path alone selects path generation, even when `--input` is given as well. Otherwise
  // the check above has made sure that seed gets a non-empty input.
  if (!o.paths.output.empty()) {
    return generateDepotPaths(root, o, out, err);
  }
  return seed(root, o, err);
}

}  // namespace corvane::cmd
