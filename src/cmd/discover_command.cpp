// The discover command: scans a depot path list file for missing revisions.
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/flag_groups.h"
#include "cmd/logger.h"
#include "cmd/options.h"
#include "cmd/progress.h"
#include "client/dv_client.h"
#include "discover/discover.h"
#include "platform/files.h"
#include "util/format.h"

namespace corvane::cmd {

// The flags hold references into o, so o must outlive the parser; runDiscover declares the two in
// that order. Both path flags are required, so leaving one out is a parse failure and needs no
// check later.
cli::App discoverApp(DiscoverOptions& o, Writer& out, Writer& err) {
  cli::App app = commandApp("corvane discover", out, err);
  app.textFlag("paths", "File of depot path specs to scan", o.discovery.paths)
      .required()
      .pathValue();
  app.textFlag("output", "File to receive missing depot revisions", o.output)
      .shortName('o')
      .required()
      .pathValue();
  addClientFlags(app, o.client);
  addDiscoverFlags(app, o.discovery, DiscoverFlagNames::Command);
  app.switchFlag("debug", "Print dv commands", o.debug);
  addProgressFlags(app, o.progress);
  return app;
}

Status runDiscover(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                   Writer& err) {
  DiscoverOptions o;
  cli::App app = discoverApp(o, out, err);
  if (TRY(app.parse(args)) == cli::Outcome::Exit) {
    return ok();
  }

  const DiscoverSettings& d = o.discovery;
  // `--workers 0` fails here and 1 is the smallest value that passes. The test comes before the
  // logger exists, so a rejected command line leaves no log line.
  if (d.workers < 1) {
    return fail(ErrorKind::Other, "discovery workers must be positive");
  }
  TRY(checkProgressFlags(o.progress));
  // The logger writes to the status line instead of straight to err, and the display refers to
  // both, so the three are created in this order.
  StatusLine status(err, statusShown(o.progress));
  Logger logger = commandLogger(status, o.debug);
  ProgressDisplay display(status, logger, o.progress.every);
  const std::string paths = TRY(platform::absolutePath(d.paths));
  const std::string output = TRY(platform::absolutePath(o.output));
  logger.infof("Discovering missing revisions from %s with %d workers", paths, d.workers);
  const DvClient client(o.client, &logger);
  // Declared before shown, whose lambda reads it by reference while the phase runs.
  DiscoverProgress figures;
  PhaseShown shown(&display, [&figures] { return discoverView(figures); });
  // The result is kept instead of going through TRY, so that shown.end runs after a failure too.
  // The scan gets a null figures pointer when nothing is shown.
  const Result<std::int64_t> written = discoverResumable(
      root, client, paths, output, d.workers, d.replace ? ReplaceOutput::Yes : ReplaceOutput::No,
      "--replace", d.resume ? Resume::Yes : Resume::No, shown.on() ? &figures : nullptr);
  shown.end(static_cast<bool>(written));
  if (!written) {
    // A stop from outside leads with its reason, which the run's last line
    // gives as it is.
    if (root.done()) {
      return fail(written.error());
    }
    return fail(errorf("discover missing revisions: %w", written.error()));
  }
  out.write(format("Wrote %d missing revisions to %s\n", *written, output));
  return ok();
}

}  // namespace corvane::cmd
