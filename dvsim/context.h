#pragma once
// What every command of dvsim gets: its invocation, the server it talks to,
// the output, and the runtime.

#include <optional>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "dvsim/model.h"
#include "dvsim/output.h"
#include "dvsim/store.h"
#include "util/error.h"

namespace dvsim {

/// The global options and the command, as the client's command line gives them.
struct Invocation {
  std::string port;               ///< -p: the server directory
  std::string user;               ///< -u
  std::string argFile;            ///< -x: more arguments, one a line
  std::vector<std::string> tags;  ///< -z values, such as "tag"
  std::string command;
  std::vector<std::string> args;  ///< the command's own, then the -x file's

  [[nodiscard]] bool tagged() const;
};

class Context {
 public:
  Context(const Invocation& invocation, std::string dir, const Config& cfg, Runtime& rt,
          Output& output)
      : inv(invocation),
        serverDir(std::move(dir)),
        config(cfg),
        settings(cfg.settings),
        runtime(rt),
        out(output) {}

  const Invocation& inv;
  const std::string serverDir;
  const Config& config;
  const Settings& settings;
  Runtime& runtime;
  Output& out;

  /// The model's tables, opened on first use.
  [[nodiscard]] corvane::Result<const Store*> store();

  void diag(std::string_view text) { out.line(Stream::Err, text); }
  /// The warning for a pattern that matches nothing: "PATTERN - no such
  /// file(s).", or "No such file(s)." for an empty pattern or by setting.
  void noSuchFiles(std::string_view pattern);

 private:
  std::optional<Store> store_;
};

/// A command's flags: single letters, which may be run together ("-qt"),
/// and long options with a value ("--only MISSING"); the rest are operands.
struct Flags {
  std::set<char> letters;
  std::map<std::string, std::string> values;
  std::vector<std::string> operands;
  [[nodiscard]] bool has(char c) const { return letters.count(c) > 0; }
};

/// Reads flags until the first operand. Fails naming the flag for a letter
/// not in `letters` or a long option not in `valued`.
[[nodiscard]] corvane::Result<Flags> parseFlags(const std::vector<std::string>& args,
                                                std::string_view letters,
                                                const std::vector<std::string>& valued);

/// A command's exit status, or a failure of dvsim itself (status 1).
using CommandResult = corvane::Result<int>;

CommandResult runDepots(Context& ctx);
CommandResult runDirs(Context& ctx);
CommandResult runSizes(Context& ctx);
CommandResult runVerify(Context& ctx);
CommandResult runPull(Context& ctx);
CommandResult runInfo(Context& ctx);

/// Prints the usage line of a command and the flag it did not know; status 1.
int usageError(Context& ctx, std::string_view usage, const corvane::Error& error);

}  // namespace dvsim
