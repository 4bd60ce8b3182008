// The seed command: submits the revisions of a revision list file in batches.
#include "client/dv_client.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/logger.h"
#include "cmd/options.h"
#include "cmd/progress.h"
#include "cmd/flag_groups.h"

namespace corvane::cmd {

// The flags are bound to fields of o and filled in by parsing, so o must outlive the app's use.
cli::App seedApp(SeedOptions& o, Writer& out, Writer& err) {
  cli::App app = commandApp("corvane seed", out, err);
  app.textFlag("input", "File of depot revisions, one //depot/file#rev per line", o.seed.input)
      .required()
      .pathValue();
  addClientFlags(app, o.client);
  addSeedFlags(app, o.seed, "Queue polling interval");
  app.switchFlag("debug", "Print dv commands", o.debug);
  addProgressFlags(app, o.progress);
  return app;
}

Status runSeedCommand(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                      Writer& err) {
  SeedOptions o;
  cli::App app = seedApp(o, out, err);
  if (TRY(app.parse(args)) == cli::Outcome::Exit) {
    return ok();
  }

  // Both checks come before the display is built, so a rejected value never starts its thread.
  TRY(checkSeedNumbers(o.seed));
  TRY(checkProgressFlags(o.progress));
  // The order matters: the display's thread uses the status line and the logger, and being
  // declared after them it is destroyed, and its thread joined, while both still exist.
  StatusLine status(err, statusShown(o.progress));
  Logger logger = commandLogger(status, o.debug);
  ProgressDisplay display(status, logger, o.progress.every);
  const DvClient client(o.client, &logger);
  return runSeedShown(root, client, logger, o.seed, {}, DiscoveryOnly::No, &display);
}

}  // namespace corvane::cmd
