// The paths command: writes the depot path list file.
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/flag_groups.h"
#include "cmd/logger.h"
#include "cmd/options.h"
#include "cmd/paths_job.h"
#include "client/dv_client.h"
#include "paths/paths_driver.h"
#include "util/format.h"

namespace corvane::cmd {

// Does no range checks of its own, so callers must have validated p: runPaths does it below, and
// the combined mode in its checkNumbers. A null display is allowed.
Status runPathsJob(const Cancel& root, const ClientSettings& client, const paths::PathsSettings& p,
                   Logger& logger, Writer& out, ProgressDisplay* display) {
  const DvClient dv(client, &logger);
  // The lambda in shown reads figures by reference, so figures must be declared first and outlive
  // it.
  paths::PathsProgress figures;
  PhaseShown shown(display, [&figures] { return pathsView(figures); });
  const Result<std::int64_t> lines = paths::generateDepotPathsWithWorkers(
      root, dv, p.output, p.pathTimeout, p.maxStreamFiles, p.streamSizeSamples, p.pathWorkers,
      shown.on() ? &figures : nullptr);
  // Ends the display on success and failure alike, before either return and before the result line
  // is written. An early TRY on the call above would skip this.
  shown.end(static_cast<bool>(lines));
  if (!lines) {
    return fail(errorf("generate depot paths: %w", lines.error()));
  }
  out.write(format("Wrote %d depot paths to %s\n", *lines, p.output));
  return ok();
}

cli::App pathsApp(PathsOptions& o, Writer& out, Writer& err) {
  cli::App app = commandApp("corvane paths", out, err);
  app.textFlag("output", "File to receive generated depot paths", o.paths.output)
      .shortName('o')
      .required()
      .pathValue();
  addClientFlags(app, o.client);
  addPathsFlags(app, o.paths, "Maximum duration for each dv sizes command");
  app.switchFlag("debug", "Print dv commands", o.debug);
  addProgressFlags(app, o.progress);
  return app;
}

Status runPaths(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                Writer& err) {
  // Declared before the parser, whose flags point into it; p below is likewise a reference into o
  // and stays valid until the job returns.
  PathsOptions o;
  cli::App app = pathsApp(o, out, err);
  if (TRY(app.parse(args)) == cli::Outcome::Exit) {
    return ok();
  }

  const paths::PathsSettings& p = o.paths;
  // With whole numbers, 1 is the smallest value that passes; a zero timeout is refused too. Both
  // this and the progress check come before the logger is set up, so a rejected command line
  // writes no log line.
  if (p.pathTimeout <= Duration(0) || p.maxStreamFiles <= 0 || p.streamSizeSamples <= 0 ||
      p.pathWorkers <= 0) {
    return fail(ErrorKind::Other,
                "path timeout, maximum stream files, stream size samples, and path workers must "
                "be positive");
  }
  TRY(checkProgressFlags(o.progress));
  StatusLine status(err, statusShown(o.progress));
  Logger logger = commandLogger(status, o.debug);
  ProgressDisplay display(status, logger, o.progress.every);
  return runPathsJob(root, o.client, p, logger, out, &display);
}

}  // namespace corvane::cmd
