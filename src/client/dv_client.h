#pragma once
// The client record: which dv executable, which server and user, where to log.
// Every question to the server is one child process of that executable.

#include <cstddef>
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

/// Small, immutable once built, copied by value into each worker.
struct DvClient {
  std::string bin = "dv";  ///< a path, or a bare name looked up on the search path
  std::string port;        ///< "-p" override; empty passes none
  std::string user;        ///< "-u" override; empty passes none
  Logger* logger = nullptr;  ///< shared, not owned

  /// "-p" port and "-u" user where set, then args unchanged.
  [[nodiscard]] std::vector<std::string> argv(const std::vector<std::string>& args) const;

  /// Runs one client command to its end under the handle: the debug line
  /// "Running: %s %s" (bin, the whole vector), standard input from the null
  /// device, both output streams captured together. On failure the status is
  /// "dv %s: %w: %s" (the args without -p/-u, the wrapped process failure, the
  /// trimmed output, of which at most the first 64 KiB); the output is
  /// returned either way. An output beyond kMaxCapturedOutput kills the
  /// client and fails, kind Resource ("output larger than 64 MiB"). A handle
  /// that has already ended starts no child. Safe to call from several
  /// threads.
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

  /// For callers that start the child themselves (the scan reads its output
  /// as it arrives): the debug line "Running: %s %s" for a vector from argv().
  void logCommand(const std::vector<std::string>& vector) const;
  /// "dv %s: %w: %s": the args (without -p/-u) joined by spaces, the wrapped
  /// cause (its kind stays testable), the output with white space trimmed.
  [[nodiscard]] static Error commandError(const std::vector<std::string>& args,
                                          const Error& cause, std::string_view output);
};

}  // namespace corvane
