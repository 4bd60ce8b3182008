/*
 * Turns one argument list into an exit status. Help and init are answered first, since neither
 * needs an existing server; otherwise the lines of an argument file join the command's arguments
 * and the run goes on to the server directory. There the command is looked up in a table, and a
 * client command passes user checks and simulated faults before and after it runs. The faults are
 * chosen once, before output starts, and that one list drives the output effects, refusals, exits
 * and delays.
 */
#include "dvsim/run.h"

#include "dvsim/admin.h"
#include "dvsim/faults.h"
#include "dvsim/replica.h"
#include "dvsim/server.h"
#include "platform/files.h"
#include "util/format.h"
#include "util/strings.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;

namespace {

struct CommandDef {
  const char* name;
  CommandResult (*run)(Context&);
  bool client;  ///< a command of the client dvsim plays: user checks and faults apply
};

constexpr CommandDef kCommands[] = {
    {"depots", runDepots, true}, {"dirs", runDirs, true},    {"sizes", runSizes, true},
    {"verify", runVerify, true}, {"pull", runPull, true},    {"info", runInfo, false},
    {"set", runSet, false},      {"fault", runFault, false}, {"reset", runReset, false},
};

// The name faults use for this run: verify with -t is "transfer".
std::string faultCommand(const Invocation& inv) {
  if (inv.command != "verify") {
    return inv.command;
  }
  // Arguments that do not parse count as a plain verify here, so choosing faults never fails.
  auto flags = parseFlags(inv.args, "qtv", {"--only"});
  return flags && flags->has('t') ? "transfer" : "verify";
}

// Gives one argument per line. Trimming only decides whether a line is blank: "a b " keeps its
// trailing space, and one carriage return is dropped for files with CRLF line ends.
Result<std::vector<std::string>> argumentFile(const std::string& path) {
  const std::string text = TRY(corvane::platform::readWholeFile(path));
  std::vector<std::string> lines;
  for (std::string_view line : corvane::split(text, '\n')) {
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!corvane::trimAscii(line).empty()) {
      lines.emplace_back(line);
    }
  }
  return lines;
}

// The refusal for a run without the required user, or empty.
std::string refusal(const std::string& required, const std::string& user) {
  // An empty requirement admits everyone, and the name must match exactly, case included.
  if (required.empty() || user == required) {
    return {};
  }
  if (user.empty()) {
    return "Access denied: this server takes commands only from a named user (-u).";
  }
  return "Access denied: user '" + user + "' may not run commands on this server.";
}

int serve(const Invocation& inv, const std::string& dir, Sink& sink, Runtime& runtime) {
  static const Settings kPlain;
  auto config = loadConfig(dir);
  if (!config) {
    // The server's own settings could not be read, so the message goes out with default settings
    // and no fault effects.
    Output out(sink, runtime, kPlain, Effects{});
    out.line(Stream::Err, "dvsim: " + config.error().text());
    return 1;
  }
  const Settings& settings = config->settings;
  const CommandDef* def = nullptr;
  for (const auto& c : kCommands) {
    if (inv.command == c.name) {
      def = &c;
    }
  }
  if (def == nullptr) {
    Output out(sink, runtime, settings, Effects{});
    out.line(Stream::Err, "Unknown command.  Try 'dvsim help' for info.");
    return 1;
  }
  // Administrative commands skip user checks and faults, so a server set to refuse or fail client
  // commands can still be changed.
  if (!def->client) {
    Output out(sink, runtime, settings, Effects{});
    Context ctx(inv, dir, *config, runtime, out);
    auto status = def->run(ctx);
    if (!status) {
      out.line(Stream::Err, "dvsim: " + status.error().text());
      return 1;
    }
    return *status;
  }

  std::vector<const Fault*> faults = selectFaults(*config, faultCommand(inv), inv.args);
  // A fault that fires only so many times counts its runs under the lock.
  std::erase_if(faults, [&](const Fault* f) {
    // Zero means no limit, so such a fault takes no lock and touches no counter.
    if (f->times == 0) {
      return false;
    }
    // The count excludes this run: with times 2 the fault fires at counts 0 and 1 and is dropped
    // from 2 on. It is also dropped when the counter fails. The run is counted here even if it is
    // refused further down.
    auto before = countFaultRun(dir, f->line);
    return !before || *before >= f->times;
  });
  Output out(sink, runtime, settings, effectsOf(faults));

  std::string denied = refusal(settings.requiredUser, inv.user);
  // The first refusal wins, with the server's own required user tested ahead of the faults.
  for (const Fault* f : faults) {
    if (denied.empty() && f->kind == FaultKind::User) {
      denied = refusal(f->text, inv.user);
    }
  }
  if (!denied.empty()) {
    out.line(Stream::Err, denied);
    out.flush();
    return 1;
  }
  for (const Fault* f : faults) {
    if (f->kind == FaultKind::Exit) {
      out.line(Stream::Err, f->text.empty() ? "dvsim: simulated failure" : f->text);
      out.flush();
      return static_cast<int>(f->number);
    }
  }
  // Delays add up: two faults with number 250 sleep 250'000'000 twice, before the command prints
  // anything.
  for (const Fault* f : faults) {
    if (f->kind == FaultKind::Delay) {
      runtime.sleep(f->number * 1'000'000);
    }
  }

  out.begin();
  Context ctx(inv, dir, *config, runtime, out);
  auto status = def->run(ctx);
  if (!status) {
    out.line(Stream::Err, "dvsim: " + status.error().text());
  }
  // Reached after a failed command too, so each begin() has its end().
  out.end();
  int code = status ? *status : 1;
  // The command has already done its work; only the exit status changes, and the first such fault
  // decides it, even over a command's own failure.
  for (const Fault* f : faults) {
    if (f->kind == FaultKind::ExitAfter) {
      out.line(Stream::Err, f->text.empty() ? "dvsim: simulated failure" : f->text);
      code = static_cast<int>(f->number);
      break;
    }
  }
  out.flush();
  return code;
}

}  // namespace

Result<Invocation> parseInvocation(const std::vector<std::string>& args) {
  Invocation inv;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is taken as the command name, not as an option.
    if (a.size() < 2 || a[0] != '-') {
      break;
    }
    const char opt = a[1];
    std::string* target = nullptr;
    std::string ignored;
    switch (opt) {
      case 'p':
        target = &inv.port;
        break;
      case 'u':
        target = &inv.user;
        break;
      case 'x':
        target = &inv.argFile;
        break;
      case 'c':
      case 'P':
      case 'H':
        target = &ignored;  // client, password, host: accepted, not used
        break;
      case 'z':
        inv.tags.emplace_back();
        // The pointer into the vector is used before another tag can be added and move the
        // elements.
        target = &inv.tags.back();
        break;
      case 'h':
      case 'V':
        // Only the bare two-character forms ask for help; "-hx" falls through and is rejected.
        if (a.size() == 2) {
          inv.command = "help";
          return inv;
        }
        [[fallthrough]];
      default:
        return fail(errorf(ErrorKind::Parse, "Invalid option: %s.", a));
    }
    // The next word is taken whatever it looks like: "-u -x" sets the user to "-x".
    if (a.size() > 2) {
      *target = a.substr(2);
    } else if (i + 1 < args.size()) {
      *target = args[++i];
    } else {
      return fail(errorf(ErrorKind::Parse, "Option %s needs a value.", a));
    }
  }
  if (i == args.size()) {
    return fail(ErrorKind::Parse, "Missing command.  Try 'dvsim help' for info.");
  }
  inv.command = args[i];
  // Words after the command are left unread, so their options belong to the command.
  inv.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  return inv;
}

int run(const std::vector<std::string>& args, Sink& sink, Runtime& runtime) {
  static const Settings kPlain;
  Output out(sink, runtime, kPlain, Effects{});
  auto inv = parseInvocation(args);
  if (!inv) {
    out.line(Stream::Err, inv.error().text());
    return 1;
  }
  if (inv->command == "help") {
    sink.write(Stream::Out, usageText());
    return 0;
  }
  if (inv->command == "init") {
    const int code = runInit(inv->args, out);
    out.flush();
    return code;
  }
  if (!inv->argFile.empty()) {
    auto more = argumentFile(inv->argFile);
    if (!more) {
      out.line(Stream::Err, "dvsim: " + more.error().text());
      return 1;
    }
    // Arguments from the file come after those on the command line.
    inv->args.insert(inv->args.end(), more->begin(), more->end());
  }
  return serve(*inv, serverDirOf(inv->port, runtime), sink, runtime);
}

}  // namespace dvsim
