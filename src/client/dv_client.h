#pragma once
// The production client: the dv executable started as a child process for
// every command, with the server and user of the run in front of the
// command's own arguments.

#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "platform/cancel.h"
#include "platform/process.h"
#include "util/error.h"
#include "util/log.h"

namespace corvane {

/// Which client program and which server and user; what every phase's
/// settings hold, with the defaults of the flags --dvbin, --dvport, --dvuser.
struct ClientSettings {
  std::string bin = "dv";  ///< a path, or a bare name looked up on the search path
  std::string port;        ///< "-p" override; empty passes none
  std::string user;        ///< "-u" override; empty passes none
};

/// Small and immutable once built; safe to share between workers.
class DvClient final : public Client {
 public:
  /// The logger is shared, not owned; may be null.
  DvClient(ClientSettings settings, Logger* logger)
      : settings_(std::move(settings)), logger_(logger) {}

  [[nodiscard]] const ClientSettings& settings() const { return settings_; }

  /// "-p" port and "-u" user where set, then args unchanged.
  [[nodiscard]] std::vector<std::string> argv(const std::vector<std::string>& args) const;

  /// Starts settings().bin with argv(args) under the handle: the debug line
  /// "Running: %s %s" (bin, the whole vector) first, standard input from the
  /// null device, the output streams as `output` asks.
  [[nodiscard]] Result<std::unique_ptr<platform::Process>> start(
      const Cancel& cancel, const std::vector<std::string>& args,
      platform::OutputMode output) const override;

  [[nodiscard]] Logger* logger() const override { return logger_; }

 private:
  ClientSettings settings_;
  Logger* logger_;
};

}  // namespace corvane
