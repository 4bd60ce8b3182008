#pragma once
// The client record: which dv executable, which server and user, where to log.
// Every question to the server is one child process of that executable.

#include <string>
#include <vector>

#include "platform/cancel.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane {

/// Output of one client command and how it ended.
struct RunResult {
  std::string output;  ///< standard output and standard error together, in arrival order
  Status status;       ///< "dv %s: %w: %s" on failure; the output is kept anyway
};

/// Small, immutable once built, copied by value into each worker.
struct DvClient {
  std::string bin = "dv";  ///< a path, or a bare name looked up on the search path
  std::string port;        ///< "-p" override; empty passes none
  std::string user;        ///< "-u" override; empty passes none
  Logger* logger = nullptr;  ///< shared, not owned

  /// "-p" port and "-u" user where set, then args unchanged.
  [[nodiscard]] std::vector<std::string> argv(const std::vector<std::string>& args) const;

  /// Runs one client command to its end under the handle.
  [[nodiscard]] RunResult run(const Cancel& cancel, const std::vector<std::string>& args) const;
};

}  // namespace corvane
