#include "cmd/run.h"

#include <array>
#include <string_view>

#include "cmd/app.h"
#include "cmd/commands.h"

namespace corvane::cmd {

namespace {

using EntryPoint = Status (*)(const std::vector<std::string>&, Writer&, Writer&);

struct Command {
  std::string_view name;
  EntryPoint run;
};

constexpr std::array kCommands{
    Command{"paths", runPaths},
    Command{"discover", runDiscover},
    Command{"seed", runSeedCommand},
};

}  // namespace

Status run(const std::vector<std::string>& args, Writer& out, Writer& err) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    err.write(std::string(usageText()) + "\n");
    return ok();
  }
  for (const Command& c : kCommands) {
    if (args[0] == c.name) {
      return c.run(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    }
  }
  // Any other first word, flags included, belongs to the combined mode.
  return runLegacy(args, out, err);
}

}  // namespace corvane::cmd
