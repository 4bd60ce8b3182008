// dvsim init: makes a server directory, from a model file (--from) or from
// the generator, with settings (--set) and faults (--fault) on top.
#include <charconv>

#include "dvsim/admin.h"
#include "dvsim/config.h"
#include "dvsim/fixture.h"
#include "dvsim/generator.h"
#include "dvsim/server.h"
#include "dvsim/text.h"
#include "platform/files.h"
#include "util/format.h"
#include "util/strings.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;
using corvane::Status;
using corvane::platform::joinPath;

namespace {

// What parseInit collects and makeServer carries out. Settings and faults stay as raw text here
// because they can only be applied once the configuration they modify exists.
struct InitOptions {
  std::string dir;
  // Empty selects the generator; otherwise the model file is read and gen goes unused.
  std::string from;
  GeneratorOptions gen;
  // Kept in command-line order, so when a key is given twice the later value is applied last.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::string> faults;
  bool force = false;
};

// Accepts plain decimal digits only: from_chars takes no sign, leading space or prefix for an
// unsigned type, and reports overflow through ec. Comparing end with the end of the text refuses
// trailing characters, as in "12x".
Result<std::uint64_t> unsignedValue(std::string_view flag, std::string_view v) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) {
    return fail(errorf(ErrorKind::Parse, "%s: %q is not a whole number", flag, v));
  }
  return n;
}

// Both bounds are inclusive and must not be negative, since they are cast to unsigned for the
// comparison. The check is done in 64 bits before narrowing; cast first, 4294967297 would turn
// into 1 and pass.
Result<int> smallValue(std::string_view flag, std::string_view v, int low, int high) {
  const std::uint64_t n = TRY(unsignedValue(flag, v));
  if (n < static_cast<std::uint64_t>(low) || n > static_cast<std::uint64_t>(high)) {
    return fail(errorf(ErrorKind::Parse, "%s: %s is not from %d to %d", flag, v, low, high));
  }
  return static_cast<int>(n);
}

// A share: 0.05 or 5%.
Result<double> shareValue(std::string_view flag, std::string_view v) {
  // The sign is cut off before parsing, so "5%" is read as 5 and divided to 0.05, while a lone "%"
  // leaves no digits and is refused.
  const bool percent = v.ends_with('%');
  const std::string_view digits = percent ? v.substr(0, v.size() - 1) : v;
  double d = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return fail(errorf(ErrorKind::Parse, "%s: %q is not a share such as 0.05 or 5%%", flag, v));
  }
  if (percent) {
    d /= 100;
  }
  // Runs after the division, so "50%" passes as 0.5 but a bare "50" is refused.
  if (d < 0 || d > 1) {
    return fail(errorf(ErrorKind::Parse, "%s: %s is not between 0 and 1", flag, v));
  }
  return d;
}

// Goes through the arguments once; the directory may stand before, between or after the options.
// Repeating an option with a single value replaces the earlier one, while --depot-weights, --set
// and --fault add to their lists.
Result<InitOptions> parseInit(const std::vector<std::string>& args) {
  InitOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      if (!o.dir.empty()) {
        return fail(errorf(ErrorKind::Parse, "unexpected argument %q", a));
      }
      o.dir = a;
      continue;
    }
    // The options without a value are handled before the check for a following argument, so they
    // may stand last.
    if (a == "--force") {
      o.force = true;
      continue;
    }
    if (a == "--no-other-depots") {
      o.gen.otherDepots = false;
      continue;
    }
    if (a == "--odd-names") {
      o.gen.oddNames = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      return fail(errorf(ErrorKind::Parse, "%s needs a value", a));
    }
    // Steps over the value so that the loop does not read it as an argument of its own. The value
    // is taken whatever it looks like, even if it starts with "--".
    const std::string& v = args[++i];
    GeneratorOptions& g = o.gen;
    if (a == "--from") {
      o.from = v;
    } else if (a == "--revisions") {
      g.revisions = TRY(unsignedValue(a, v));
    } else if (a == "--missing") {
      g.missing = TRY(shareValue(a, v));
    } else if (a == "--bad") {
      g.bad = TRY(shareValue(a, v));
    } else if (a == "--seed") {
      g.seed = TRY(unsignedValue(a, v));
    } else if (a == "--local-depots") {
      g.localDepots = TRY(smallValue(a, v, 0, 1000));
    } else if (a == "--stream-depots") {
      g.streamDepots = TRY(smallValue(a, v, 0, 1000));
    } else if (a == "--streams") {
      g.streams = TRY(smallValue(a, v, 1, 1000000));
    } else if (a == "--stream-depth") {
      g.streamDepth = TRY(smallValue(a, v, 1, 10));
    } else if (a == "--stream-depth-form") {
      if (v != "number" && v != "path") {
        return fail(errorf(ErrorKind::Parse, "%s: %q is not number or path", a, v));
      }
      g.depthAsPath = v == "path";
    } else if (a == "--fanout") {
      g.fanout = TRY(smallValue(a, v, 1, 10000));
    } else if (a == "--depth") {
      g.depth = TRY(smallValue(a, v, 0, 20));
    } else if (a == "--files-per-dir") {
      g.filesPerDir = TRY(smallValue(a, v, 1, 10000000));
    } else if (a == "--revs-per-file") {
      g.revsPerFile = TRY(smallValue(a, v, 1, 100000));
    } else if (a == "--mean-size") {
      g.meanSize = TRY(unsignedValue(a, v));
    } else if (a == "--depot-weights") {
      // Appends, so "3,1" gives two weights and a second --depot-weights adds to them. One bad
      // number fails the whole command.
      for (const auto w : corvane::split(v, ',')) {
        g.depotWeights.push_back(TRY(unsignedValue(a, w)));
      }
    } else if (a == "--set") {
      // Only the first "=" separates, so "k=a=b" gives the key "k" and the value "a=b". Whether
      // the key exists is left to applySetting.
      const std::size_t eq = v.find('=');
      if (eq == std::string::npos) {
        return fail(errorf(ErrorKind::Parse, "--set %q is not KEY=VALUE", v));
      }
      o.settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--fault") {
      o.faults.push_back(v);
    } else {
      return fail(errorf(ErrorKind::Parse, "unknown option %s", a));
    }
  }
  if (o.dir.empty()) {
    return fail(ErrorKind::Parse, "init needs a directory");
  }
  return o;
}

// A directory fit to hold the new server: absent, empty, or (with --force)
// a server already, whose tables, description and state are removed.
Status prepareDirectory(const InitOptions& o) {
  // This file alone decides whether a server is already there, which is why makeServer writes it
  // last.
  const std::string serverFile = joinPath(o.dir, kServerFile);
  const bool isServer = TRY(corvane::platform::pathExists(serverFile));
  if (isServer && !o.force) {
    return fail(errorf(ErrorKind::AlreadyExists,
                       "%s already holds a simulated server (use --force to replace it)", o.dir));
  }
  TRY(corvane::platform::createDirectories(o.dir));
  // The description is first in the list, so if a later removal fails the directory no longer
  // counts as a server with half its tables gone.
  std::vector<std::string> old = {serverFile};
  for (const char* t : kStoreTables) {
    old.push_back(joinPath(o.dir, t));
  }
  // State from the old server must go too: queued transfers name revisions by number, and those
  // numbers would point at other files in the new tables.
  for (const char* s : {"queue.bin", "overlay.bin", "counters.txt"}) {
    old.push_back(joinPath(joinPath(o.dir, "state"), s));
  }
  for (const auto& p : old) {
    auto st = corvane::platform::removeFile(p);
    // A file that is not there is the normal case in a new directory; any other error stops before
    // new tables are written.
    if (!st && !st.error().is(ErrorKind::NotFound)) {
      return st;
    }
  }
  return corvane::platform::createDirectories(joinPath(o.dir, "state"));
}

// Clears the directory, writes the tables, completes the configuration and saves it. With --force
// the old server is gone after the first step, so a later failure, such as a bad --set, does not
// bring it back.
Result<std::string> makeServer(const InitOptions& o) {
  TRY(prepareDirectory(o));
  Config config;
  StoreWriter writer = TRY(StoreWriter::create(o.dir));
  if (!o.from.empty()) {
    const std::string text = TRY(corvane::platform::readWholeFile(o.from));
    Model model = TRY(parseModel(text, o.from));
    for (const ModelFile& f : model.files) {
      TRY(writer.addFile(f.path, f.revisions));
    }
    // Takes over everything the model file configures; the options below are then laid on top.
    config = std::move(model.config);
  } else {
    config.depots = TRY(generateModel(o.gen, writer));
  }
  // Applied after the model's own settings, so the command line wins.
  for (const auto& [key, value] : o.settings) {
    TRY(applySetting(config.settings, key, value));
  }
  for (const auto& line : o.faults) {
    auto words = TRY(splitWords(line));
    // A leading "fault" is optional: "fault COMMAND KIND" and "COMMAND KIND" give the same words
    // to parseFault.
    if (!words.empty() && words[0] == "fault") {
      words.erase(words.begin());
    }
    config.faults.push_back(TRY(parseFault(words)));
  }
  const std::uint64_t files = writer.files();
  const std::uint64_t revisions = writer.revisions();
  const std::uint64_t problems = writer.problems();
  TRY(writer.finish());
  // server.txt comes last: a directory without it is no server yet.
  TRY(saveConfig(o.dir, config));
  return corvane::format(
      "Made a simulated server in %s: %d depots, %d files, %d revisions, %d missing or bad.", o.dir,
      config.depots.size(), files, revisions, problems);
}

}  // namespace

// Returns the process's exit status instead of a CommandResult and takes no Context, as there is
// no server to open yet. Only errors found by parseInit are followed by the usage line; a bad
// setting or fault surfaces in makeServer and prints just its own message.
int runInit(const std::vector<std::string>& args, Output& out) {
  auto options = parseInit(args);
  if (!options) {
    out.line(Stream::Err, "dvsim init: " + options.error().text());
    out.line(
        Stream::Err,
        "Usage: dvsim init DIR [--from MODEL | --revisions N --missing F ...]; see dvsim help");
    return 1;
  }
  auto made = makeServer(*options);
  if (!made) {
    out.line(Stream::Err, "dvsim init: " + made.error().text());
    return 1;
  }
  out.line(Stream::Out, *made);
  return 0;
}

}  // namespace dvsim
