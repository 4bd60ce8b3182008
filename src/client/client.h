#pragma once
// The seam between the phases and the client program: every client command a
// phase runs goes through a Client. DvClient (dv_client.h) starts the real
// client as a child process; the unit tests play it in process.
//
//   const DvClient client({.bin = "dv", .port = "replica:1666", .user = {}}, &logger);
//   RunResult r = client.run(cancel, contract::depots());        // whole output
//   RunExit e = client.runReading(cancel, args, countLines);     // streamed
//   auto started = client.start(cancel, args, OutputMode::Separate);  // two streams

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel.h"
#include "platform/process.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane {

/// Output of one client command and how it ended.
struct RunResult {
  std::string output;  ///< standard output and standard error together, in arrival order
  Status status;       ///< "dv %s: %w: %s" on failure; the output is kept anyway
};

/// A run's result together with how its child ended, for the callers that
/// accept an exit status other than 0.
struct RunExit {
  RunResult result;
  std::optional<platform::ExitInfo> exit;  ///< empty when no child was started
};

/// What run() keeps of a command's output at most: far more than any listing,
/// sizing or status prints. A client that prints more is killed as a runaway.
inline constexpr std::size_t kMaxCapturedOutput = std::size_t{64} * 1024 * 1024;

/// One way of running client commands. Implementations start a command in
/// start(); run(), runWithExit() and runReading() are built on it, the same
/// for every implementation. All members are safe to call from several
/// threads at once.
class Client {
 public:
  virtual ~Client() = default;

  /// Starts one client command: `args` are the command's own arguments (the
  /// contract's), to which the implementation adds its server and user. The
  /// process is killed when the handle ends. When the handle has already
  /// ended nothing starts and its status is returned; a program that cannot
  /// be found fails with kind NotFound, another start failure with kind
  /// Process. The failure is not yet wrapped in commandError().
  [[nodiscard]] virtual Result<std::unique_ptr<platform::Process>> start(
      const Cancel& cancel, const std::vector<std::string>& args,
      platform::OutputMode output) const = 0;

  /// Where the phases log warnings about the client's output; may be null,
  /// then warnings are dropped. Shared, not owned.
  [[nodiscard]] virtual Logger* logger() const = 0;

  /// Runs one client command to its end under the handle, both output
  /// streams captured together. On failure the status is "dv %s: %w: %s"
  /// (commandError: the args, the wrapped process failure, the trimmed
  /// output, of which at most the first 64 KiB); the output is returned
  /// either way. An output beyond kMaxCapturedOutput kills the client and
  /// fails, kind Resource ("output larger than 64 MiB").
  [[nodiscard]] RunResult run(const Cancel& cancel, const std::vector<std::string>& args) const;
  /// run(), also telling how the child ended.
  [[nodiscard]] RunExit runWithExit(const Cancel& cancel,
                                    const std::vector<std::string>& args) const;
  /// run() for an output of any length, which is handed to `consume` as it
  /// arrives and never kept: the result's output is only its beginning (a
  /// TextHead), for the failure text. A failure of `consume` kills the client
  /// and is the call's failure.
  [[nodiscard]] RunExit runReading(const Cancel& cancel, const std::vector<std::string>& args,
                                   const platform::OutputSink& consume) const;

  /// "dv %s: %w: %s": the args (without the server and user) joined by
  /// spaces, the wrapped cause (its kind stays testable), the output with
  /// white space trimmed.
  [[nodiscard]] static Error commandError(const std::vector<std::string>& args, const Error& cause,
                                          std::string_view output);
};

}  // namespace corvane
