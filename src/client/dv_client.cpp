/*
 * Turns a command's own arguments into a running child process. start() gets the full vector from
 * argv(), logs it if debugging is on, and hands the child to the caller as a platform::Process.
 */
#include "client/dv_client.h"

#include "util/strings.h"

namespace corvane {

std::vector<std::string> DvClient::argv(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  // Room for two more pairs, "-p" port and "-u" user.
  out.reserve(args.size() + 4);
  if (!settings_.port.empty()) {
    out.emplace_back("-p");
    out.push_back(settings_.port);
  }
  if (!settings_.user.empty()) {
    out.emplace_back("-u");
    out.push_back(settings_.user);
  }
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Result<std::unique_ptr<platform::Process>> DvClient::start(const Cancel& cancel,
                                                           const std::vector<std::string>& args,
                                                           platform::OutputMode output) const {
  std::vector<std::string> vector = argv(args);
  // Joining the vector costs more than the check; skip it at the default level.
  if (logger_ != nullptr && logger_->enabled(LogLevel::Debug)) {
    // Logged before the start, so a failed start leaves the line too, and before the vector is
    // moved away below.
    logger_->debugf("Running: %s %s", settings_.bin, join(vector, " "));
  }
  // TRY returns a start failure to the caller unchanged; the commandError wording is added later,
  // in Client's run functions.
  platform::Child child = TRY(platform::Child::start(
      cancel, {.program = settings_.bin, .args = std::move(vector), .output = output}));
  return std::unique_ptr<platform::Process>(std::make_unique<platform::Child>(std::move(child)));
}

}  // namespace corvane
