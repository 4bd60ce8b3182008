// The seed command: submits the revisions of a revision list file in batches.
#include "client/dv_client.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/logger.h"
#include "cmd/options.h"
#include "cmd/progress.h"
#include "cmd/seed_flags.h"

namespace corvane::cmd {

cli::App seedApp(SeedOptions& s, bool& debug, Writer& out, Writer& err) {
  cli::App app = commandApp("corvane seed", out, err);
  app.textFlag("input", "File of depot revisions, one //depot/file#rev per line", s.input)
      .required()
      .pathValue();
  addClientFlags(app, s.bin, s.port, s.user);
  addSeedFlags(app, s, "Queue polling interval");
  app.switchFlag("debug", "Print dv commands", debug);
  addProgressFlags(app, s.progress);
  return app;
}

Status runSeedCommand(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                      Writer& err) {
  (void)out;
  SeedOptions s;
  bool debug = false;
  cli::App app = seedApp(s, debug, out, err);
  if (TRY(app.parse(args)) == cli::Outcome::Exit) {
    return ok();
  }

  TRY(checkSeedNumbers(s));
  TRY(checkProgressFlags(s.progress));
  StatusLine status(err, statusShown(s.progress));
  Logger logger = commandLogger(status, debug);
  ProgressDisplay display(status, logger, s.progress.every);
  const DvClient client({.bin = s.bin, .port = s.port, .user = s.user}, &logger);
  return runSeedShown(root, client, logger, seedSettings(s), {}, &display);
}

}  // namespace corvane::cmd
