#include "client/dv_client.h"

#include "platform/process.h"
#include "util/format.h"
#include "util/strings.h"
#include "util/text_head.h"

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

namespace {

RunExit finish(const std::vector<std::string>& args, platform::Finished finished,
               std::string output, std::string_view quoted) {
  RunExit out{.result = {.output = std::move(output), .status = ok()}, .exit = finished.exit};
  if (!finished.status) {
    out.result.status = fail(DvClient::commandError(args, finished.status.error(), quoted));
  }
  return out;
}

}  // namespace

RunResult DvClient::run(const Cancel& cancel, const std::vector<std::string>& args) const {
  return runWithExit(cancel, args).result;
}

RunExit DvClient::runWithExit(const Cancel& cancel, const std::vector<std::string>& args) const {
  const std::vector<std::string> vector = argv(args);
  logCommand(vector);
  std::string output;
  platform::Finished finished =
      platform::runStreaming(cancel, bin, vector, [&output](std::string_view piece) -> Status {
        if (piece.size() > kMaxCapturedOutput - output.size()) {
          return fail(ErrorKind::Resource, "output larger than 64 MiB");
        }
        output += piece;
        return ok();
      });
  TextHead head;
  if (!finished.status) {
    head.append(output);
  }
  return finish(args, std::move(finished), std::move(output), head.text());
}

RunExit DvClient::runReading(const Cancel& cancel, const std::vector<std::string>& args,
                             const platform::OutputSink& consume) const {
  const std::vector<std::string> vector = argv(args);
  logCommand(vector);
  TextHead head;
  platform::Finished finished =
      platform::runStreaming(cancel, bin, vector, [&](std::string_view piece) {
        head.append(piece);
        return consume(piece);
      });
  std::string text = head.text();
  return finish(args, std::move(finished), text, text);
}

}  // namespace corvane
