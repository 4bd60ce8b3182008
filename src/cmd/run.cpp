#include "cmd/run.h"

#include <array>
#include <new>
#include <string_view>

#include "cmd/app.h"
#include "cmd/commands.h"

namespace corvane::cmd {

namespace {

using EntryPoint = Status (*)(const Cancel&, const std::vector<std::string>&, Writer&, Writer&);

struct Command {
  std::string_view name;
  EntryPoint run;
};

constexpr std::array kCommands{
    Command{"paths", runPaths},
    Command{"discover", runDiscover},
    Command{"seed", runSeedCommand},
};

Status dispatch(const std::vector<std::string>& args, Writer& out, Writer& err,
                const Cancel& root) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    err.write(std::string(usageText()) + "\n");
    return ok();
  }
  for (const Command& c : kCommands) {
    if (args[0] == c.name) {
      return c.run(root, std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    }
  }
  // Any other first word, flags included, belongs to the combined mode.
  return runLegacy(root, args, out, err);
}

}  // namespace

Status run(const std::vector<std::string>& args, Writer& out, Writer& err, const Cancel& root) {
  Status status = ok();
  try {
    status = dispatch(args, out, err, root);
  } catch (const std::bad_alloc&) {
    // Everything below has cleaned up on its way out of the try block.
    status = fail(outOfMemory());
  }
  const Status stop = root.status();
  if (stop) {
    return status;
  }
  // A phase that says more about the stop (seeding, where to resume) leads
  // with the root's reason; any other outcome gives way to that reason.
  if (!status && status.error().text().starts_with(stop.error().text())) {
    return status;
  }
  return stop;
}

Status run(const std::vector<std::string>& args, Writer& out, Writer& err) {
  return run(args, out, err, Cancel::background());
}

}  // namespace corvane::cmd
