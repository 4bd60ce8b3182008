// The paths command: writes the depot path list file.
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/logger.h"
#include "cmd/options.h"
#include "cmd/paths_job.h"
#include "client/dv_client.h"
#include "paths/paths_driver.h"
#include "util/format.h"

namespace corvane::cmd {

Status runPathsJob(const Cancel& root, const PathsOptions& o, Logger& logger, Writer& out,
                   ProgressDisplay* display) {
  const DvClient client({.bin = o.bin, .port = o.port, .user = o.user}, &logger);
  paths::PathsProgress figures;
  PhaseShown shown(display, [&figures] { return pathsView(figures); });
  const Result<std::int64_t> lines = paths::generateDepotPathsWithWorkers(
      root, client, o.output, o.pathTimeout, o.maxStreamFiles, o.streamSizeSamples, o.pathWorkers,
      shown.on() ? &figures : nullptr);
  shown.end(static_cast<bool>(lines));
  if (!lines) {
    return fail(errorf("generate depot paths: %w", lines.error()));
  }
  out.write(format("Wrote %d depot paths to %s\n", *lines, o.output));
  return ok();
}

cli::App pathsApp(PathsOptions& o, Writer& out, Writer& err) {
  cli::App app = commandApp("corvane paths", out, err);
  app.textFlag("output", "File to receive generated depot paths", o.output)
      .shortName('o')
      .required()
      .pathValue();
  addClientFlags(app, o.bin, o.port, o.user);
  app.durationFlag("path-timeout", "Maximum duration for each dv sizes command", o.pathTimeout)
      .defaultValue("5m");
  app.int64Flag("max-stream-files", "Estimated maximum files in each generated stream path",
                o.maxStreamFiles)
      .defaultValue("1000000");
  app.integerFlag("stream-size-samples", "Random stream paths sampled to estimate file counts",
                  o.streamSizeSamples)
      .defaultValue("10");
  app.integerFlag("path-workers", "Parallel depot path generation workers", o.pathWorkers)
      .defaultValue("10");
  app.switchFlag("debug", "Print dv commands", o.debug);
  addProgressFlags(app, o.progress);
  return app;
}

Status runPaths(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                Writer& err) {
  PathsOptions o;
  cli::App app = pathsApp(o, out, err);
  if (TRY(app.parse(args)) == cli::Outcome::Exit) {
    return ok();
  }

  if (o.pathTimeout <= Duration(0) || o.maxStreamFiles <= 0 || o.streamSizeSamples <= 0 ||
      o.pathWorkers <= 0) {
    return fail(ErrorKind::Other,
                "path timeout, maximum stream files, stream size samples, and path workers must "
                "be positive");
  }
  TRY(checkProgressFlags(o.progress));
  StatusLine status(err, statusShown(o.progress));
  Logger logger = commandLogger(status, o.debug);
  ProgressDisplay display(status, logger, o.progress.every);
  return runPathsJob(root, o, logger, out, &display);
}

}  // namespace corvane::cmd
