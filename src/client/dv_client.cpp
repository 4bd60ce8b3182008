#include "client/dv_client.h"

#include "platform/process.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {

std::vector<std::string> DvClient::argv(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  out.reserve(args.size() + 4);
  if (!port.empty()) {
    out.emplace_back("-p");
    out.push_back(port);
  }
  if (!user.empty()) {
    out.emplace_back("-u");
    out.push_back(user);
  }
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

void DvClient::logCommand(const std::vector<std::string>& vector) const {
  // Joining the vector costs more than the check; skip it at the default level.
  if (logger != nullptr && logger->enabled(LogLevel::Debug)) {
    logger->debugf("Running: %s %s", bin, join(vector, " "));
  }
}

Error DvClient::commandError(const std::vector<std::string>& args, const Error& cause,
                             std::string_view output) {
  // The server and user stay out of the text: it names the command only.
  return errorf("dv %s: %w: %s", join(args, " "), cause, trimUnicode(output));
}

RunResult DvClient::run(const Cancel& cancel, const std::vector<std::string>& args) const {
  return runWithExit(cancel, args).result;
}

RunExit DvClient::runWithExit(const Cancel& cancel, const std::vector<std::string>& args) const {
  const std::vector<std::string> vector = argv(args);
  logCommand(vector);
  platform::Captured captured = platform::runCaptured(cancel, bin, vector);
  RunExit out{.result = {.output = std::move(captured.output), .status = ok()},
              .exit = captured.exit};
  if (!captured.status) {
    out.result.status = fail(commandError(args, captured.status.error(), out.result.output));
  }
  return out;
}

}  // namespace corvane
