#pragma once
// How the path operations reach the client: one command under a handle, plus
// the logger for warnings. A DvClient converts to it implicitly, so callers
// pass their client record; tests pass a function that plays the client.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/dv_client.h"
#include "platform/cancel.h"
#include "util/log.h"

namespace corvane::paths {

class CommandRunner {
 public:
  using RunFn = std::function<RunResult(const Cancel&, const std::vector<std::string>&)>;

  /// Keeps its own copy of the record, so the runner outlives the caller's.
  CommandRunner(const DvClient& client)  // NOLINT(google-explicit-constructor): by design
      : run_([client](const Cancel& cancel, const std::vector<std::string>& args) {
          return client.run(cancel, args);
        }),
        logger_(client.logger) {}

  CommandRunner(RunFn run, Logger* logger) : run_(std::move(run)), logger_(logger) {}

  /// Same contract as DvClient::run: output always, "dv %s: %w: %s" on failure.
  [[nodiscard]] RunResult run(const Cancel& cancel, const std::vector<std::string>& args) const {
    return run_(cancel, args);
  }

  /// May be null: then warnings are dropped.
  [[nodiscard]] Logger* logger() const { return logger_; }

 private:
  RunFn run_;
  Logger* logger_;
};

}  // namespace corvane::paths
