// What every Client shares: running a started command to its end, with its
// output kept (up to a bound) or handed on as it arrives, and the wording of
// a failed command.
#include "client/client.h"

#include "util/format.h"
#include "util/strings.h"
#include "util/text_head.h"

namespace corvane {

namespace {

/// Starts the command in Combined mode and reads it to its end.
platform::Finished runToEnd(const Client& client, const Cancel& cancel,
                            const std::vector<std::string>& args,
                            const platform::OutputSink& sink) {
  Result<std::unique_ptr<platform::Process>> started =
      client.start(cancel, args, platform::OutputMode::Combined);
  if (!started) {
    platform::Finished out;
    out.status = fail(std::move(started).error());
    return out;
  }
  return platform::readToEnd(**started, sink);
}

RunExit finish(const std::vector<std::string>& args, platform::Finished finished,
               std::string output, std::string_view quoted) {
  RunExit out{.result = {.output = std::move(output), .status = ok()}, .exit = finished.exit};
  if (!finished.status) {
    out.result.status = fail(Client::commandError(args, finished.status.error(), quoted));
  }
  return out;
}

}  // namespace

Error Client::commandError(const std::vector<std::string>& args, const Error& cause,
                           std::string_view output) {
  // The server and user stay out of the text: it names the command only.
  return errorf("dv %s: %w: %s", join(args, " "), cause, trimUnicode(output));
}

RunResult Client::run(const Cancel& cancel, const std::vector<std::string>& args) const {
  return runWithExit(cancel, args).result;
}

RunExit Client::runWithExit(const Cancel& cancel, const std::vector<std::string>& args) const {
  std::string output;
  platform::Finished finished =
      runToEnd(*this, cancel, args, [&output](std::string_view piece) -> Status {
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

RunExit Client::runReading(const Cancel& cancel, const std::vector<std::string>& args,
                           const platform::OutputSink& consume) const {
  TextHead head;
  platform::Finished finished = runToEnd(*this, cancel, args, [&](std::string_view piece) {
    head.append(piece);
    return consume(piece);
  });
  std::string text = head.text();
  return finish(args, std::move(finished), text, text);
}

}  // namespace corvane
