// dvsim set, fault, reset and info: the operator's side of the simulated server.
#include "dvsim/admin.h"
#include "dvsim/config.h"
#include "dvsim/replica.h"
#include "dvsim/server.h"
#include "dvsim/text.h"
#include "util/strings.h"

namespace dvsim {

using corvane::Error;
using corvane::ErrorKind;

namespace {

// Changes server.txt under the state lock, so two changes never lose one.
template <typename Change>
CommandResult changeConfig(Context& ctx, Change&& change) {
  // The lock is a local, so it is held until the function returns and covers the load, the change
  // and the save as one step.
  os::FileLock lock = TRY(lockState(ctx.serverDir));
  // Reads server.txt again under the lock instead of using ctx.config, because a copy read before
  // the lock may lack another command's change, and saving it would undo that change.
  Config config = TRY(loadConfig(ctx.serverDir));
  // A failed change returns here, before the save, so a refused setting leaves server.txt as it
  // was.
  TRY(change(config));
  TRY(saveConfig(ctx.serverDir, config));
  return 0;
}

}  // namespace

// Checks only the number of arguments; key and value are judged by applySetting inside
// changeConfig, whose error comes back as the command's result. A value with spaces has to arrive
// as one argument.
CommandResult runSet(Context& ctx) {
  const auto& a = ctx.inv.args;
  if (a.size() != 2) {
    return usageError(ctx, "dvsim set KEY VALUE",
                      Error(ErrorKind::Parse, "Needs a key and a value."));
  }
  return changeConfig(ctx, [&](Config& c) { return applySetting(c.settings, a[0], a[1]); });
}

// Listing reads the configuration already in the context and takes no lock, while clear and add go
// through changeConfig. Words that fit none of the three forms, such as "list" with an extra
// argument or "add" alone, fall through to the usage error at the end.
CommandResult runFault(Context& ctx) {
  constexpr std::string_view kUsage =
      "dvsim fault add COMMAND [PATTERN] KIND [ARGS] [times=N] | list | clear";
  const auto& a = ctx.inv.args;
  if (a.size() == 1 && a[0] == "list") {
    for (const Fault& f : ctx.config.faults) {
      ctx.out.line(Stream::Out, f.line);
    }
    return 0;
  }
  if (a.size() == 1 && a[0] == "clear") {
    return changeConfig(ctx, [](Config& c) -> corvane::Status {
      c.faults.clear();
      return corvane::ok();
    });
  }
  if (a.size() >= 2 && a[0] == "add") {
    // Parsed before the lock is taken, so a malformed fault is answered with the usage text and
    // server.txt is not touched. The range starts at the second word to leave out "add".
    auto fault = parseFault({a.begin() + 1, a.end()});
    if (!fault) {
      return usageError(ctx, kUsage, fault.error());
    }
    return changeConfig(ctx, [&](Config& c) -> corvane::Status {
      // Goes to the end of the list, after the faults already there; a duplicate is not looked
      // for.
      c.faults.push_back(*fault);
      return corvane::ok();
    });
  }
  return usageError(ctx, kUsage, Error(ErrorKind::Parse, "Needs add, list or clear."));
}

CommandResult runReset(Context& ctx) {
  const Store* store = TRY(ctx.store());
  Replica replica =
      TRY(Replica::open(ctx.serverDir, store->revisionCount(), ctx.settings, ctx.runtime.now()));
  // Must succeed before the message below is printed, since TRY returns the error at once.
  TRY(replica.reset());
  ctx.out.line(Stream::Out, "Pull queue emptied; every archive is as the model says.");
  return 0;
}

// Combines three sources: the store for files and revisions, the replica for the queue, and the
// context's configuration for depots and faults.
CommandResult runInfo(Context& ctx) {
  const Store* store = TRY(ctx.store());
  Replica replica =
      TRY(Replica::open(ctx.serverDir, store->revisionCount(), ctx.settings, ctx.runtime.now()));
  // Comes before status(), the same order as in runPull, so both commands report the queue after
  // the same steps.
  TRY(replica.commit());
  const QueueStatus q = replica.status();
  std::vector<std::string> names;
  for (const Depot& d : ctx.config.depots) {
    names.push_back(d.name + " (" + d.type + ")");
  }
  auto& out = ctx.out;
  out.line(Stream::Out, "Server directory: " + ctx.serverDir);
  out.line(Stream::Out, "Depots: " + corvane::join(names, ", "));
  out.line(Stream::Out, "Files: " + formatCount(store->fileCount(), true));
  out.line(Stream::Out, "Revisions: " + formatCount(store->revisionCount(), true));
  out.line(Stream::Out, "Missing or bad in the model: " + formatCount(store->problemCount(), true));
  // Byte amounts have a fixed form here, whereas pull -h follows the pullHuman setting.
  out.line(Stream::Out, "Pull queue: " + std::to_string(q.active) + " active, " +
                            std::to_string(q.total) + " total, " +
                            humanBytes(q.totalBytes, HumanForm::Letter));
  out.line(Stream::Out, "Faults: " + std::to_string(ctx.config.faults.size()));
  return 0;
}

// The option list is written by hand and has to be kept in step with parseInit, but the settings
// come from settingLines. They are those of a default Settings, not of the server in use, so help
// needs no server.
std::string usageText() {
  return R"(Usage: dvsim [-p SERVER] [-u USER] [-x FILE] [-z tag] COMMAND [ARGS...]

dvsim plays the versioning client for a simulated server with one replica.
SERVER is the server's directory; without -p, $DVSIM_SERVER, else ./dvsim-server.
-x FILE adds FILE's lines to the command's arguments, one argument a line.

Client commands:
  depots                       the depots (-z tag: tagged lines)
  dirs [-D] PATTERN...         directories; one * per level, ... for all below
  sizes [-s] [-h] [-a] SPEC... files and bytes under depot path specs
  verify [-q] [-t] [--only MISSING|BAD] SPEC...
                               revisions whose archive is missing or bad on the
                               replica; -t schedules a transfer for each
  pull -l [-s] [-h]            the replica's pull queue (-z tag: tagged lines)

Simulator commands:
  init DIR [OPTIONS]           make a server (see below)
  set KEY VALUE                change a setting in server.txt
  fault add|list|clear ...     change the faults in server.txt
  reset                        empty the pull queue, archives as the model says
  info                         what the server holds
  help                         this text

init options:
  --from MODEL                 read a hand-written model file
  --revisions N  --missing F  --bad F  --seed S
  --local-depots N  --stream-depots N  --streams N  --stream-depth D
  --fanout N  --depth N  --files-per-dir N  --revs-per-file N
  --depot-weights W,W,...  --mean-size BYTES  --no-other-depots
  --odd-names  --stream-depth-form number|path
  --set KEY=VALUE  --fault "COMMAND [PATTERN] KIND [ARGS] [times=N]"  --force

Settings (dvsim set KEY VALUE, or --set KEY=VALUE):
)" + settingLines(Settings{});
}

}  // namespace dvsim
