// The command-line parser on arbitrary argument lists, with argument files:
// every flag kind, @file expansion (nested and self-naming files included),
// and the three value parsers on their own.
//
// Input: the arguments, one per line, then a NUL and the contents of up to
// three argument files, each ended by a NUL. An argument (or a file line)
// "@1", "@2" or "@3" names one of those files; any other "@name" names a file
// that does not exist, so no input can make the parser read a device.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/app.h"
#include "cli/values.h"
#include "cmd/app.h"
#include "cmd/options.h"
#include "cmd/flag_groups.h"
#include "fuzz.h"
#include "util/duration.h"
#include "util/strings.h"
#include "util/writer.h"

namespace corvane::fuzz {
namespace {

std::string mapAtSign(std::string_view line, const std::string& dir) {
  if (line.size() < 2 || line[0] != '@') {
    return std::string(line);
  }
  const std::string_view name = line.substr(1);
  if (name == "1" || name == "2" || name == "3") {
    return "@" + dir + "/" + std::string(name);
  }
  return "@" + dir + "/absent";
}

std::vector<std::string> mapLines(std::string_view text, const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string_view line : split(text, '\n')) {
    out.push_back(mapAtSign(line, dir));
  }
  return out;
}

// Everything a parse leaves behind, so two parses can be compared.
struct Parsed {
  ClientSettings client;
  SeedSettings seed;
  std::string output;
  std::int64_t maxStreamFiles = 0;
  Duration pathTimeout{};
  bool ok = false;
  cli::Outcome outcome = cli::Outcome::Proceed;
  std::string error;
  std::string written;

  bool operator==(const Parsed& o) const {
    const auto tie = [](const Parsed& p) {
      const SeedSettings& s = p.seed;
      const ClientSettings& c = p.client;
      return std::tie(s.input, c.bin, c.port, c.user, s.batchSize, s.maxPullQueue, s.pollInterval,
                      s.maxBatches, s.checkpointPath, s.resume, s.follow, s.dryRun, p.output,
                      p.maxStreamFiles, p.pathTimeout, p.ok, p.outcome, p.error, p.written);
    };
    return tie(*this) == tie(o);
  }
};

// A flag set with every kind, built as the commands build theirs.
Parsed parseOnce(const std::vector<std::string>& args) {
  Parsed p;
  StringWriter out;
  StringWriter err;
  cli::App app = cmd::commandApp("corvane fuzz", out, err);
  app.textFlag("input", "input", p.seed.input);
  app.textFlag("output", "output", p.output).shortName('o').required();
  cmd::addClientFlags(app, p.client);
  cmd::addSeedFlags(app, p.seed, "poll");
  app.int64Flag("max-stream-files", "files", p.maxStreamFiles).defaultValue("1000000");
  app.durationFlag("path-timeout", "timeout", p.pathTimeout).defaultValue("5m");
  Result<cli::Outcome> r = app.parse(args);
  p.ok = r.has_value();
  if (r) {
    p.outcome = *r;
  } else {
    p.error = r.error().text();
  }
  p.written = out.text() + '\0' + err.text();
  return p;
}

void checkValueParsers(std::string_view text) {
  if (Result<Duration> d = cli::parseDuration(text)) {
    // What messages show must read back as the same duration.
    const std::string shown = formatDuration(*d);
    Result<Duration> again = cli::parseDuration(shown);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK_EQ(again->count(), d->count());
  } else {
    FUZZ_CHECK(d.error().is(ErrorKind::Parse));
  }
  if (Result<std::int64_t> n = cli::parseInt64(text)) {
    Result<std::int64_t> again = cli::parseInt64(std::to_string(*n));
    FUZZ_CHECK(again.has_value() && *again == *n);
  } else {
    FUZZ_CHECK(n.error().is(ErrorKind::Parse));
  }
  if (Result<std::int64_t> n = cli::parseTruncatedInteger(text)) {
    // Agrees with the C library's reading of the same number, cut toward zero.
    const std::string s(text);
    const std::string lower = toLowerAscii(s);
    if (lower.find("inf") == std::string::npos && lower.find("nan") == std::string::npos) {
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      FUZZ_CHECK(end == s.c_str() + s.size());
      if (std::fabs(v) < 9.2e18) {
        FUZZ_CHECK_EQ(*n, static_cast<std::int64_t>(v));
      }
    }
  } else {
    FUZZ_CHECK(n.error().is(ErrorKind::Parse));
  }
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  if (size > 16 * 1024) {
    return 0;
  }
  Input in(data, size);
  const std::string& dir = scratchDirectory();
  const std::string_view argsText = in.until('\0');
  for (const char* name : {"1", "2", "3"}) {
    std::string content;
    for (const std::string& line : mapLines(in.until('\0'), dir)) {
      content += line;
      content += '\n';
    }
    writeFile(dir + "/" + name, content);
  }
  const std::vector<std::string> args = mapLines(argsText, dir);
  const Parsed first = parseOnce(args);
  if (!first.ok) {
    FUZZ_CHECK(!first.error.empty());
  }
  // Parsing reads nothing but its arguments and files: the same again.
  FUZZ_CHECK(parseOnce(args) == first);
  for (const std::string& a : args) {
    checkValueParsers(a);
  }
  return 0;
}
