/*
 * Answers commands from a table of scripted replies instead of starting a child process. Tests
 * fill the table with on() and pass on the runner, whose callback leads back into run(). That
 * records the command first, then checks for cancellation, then looks up the reply, so cancelled
 * and unscripted commands appear in calls() as well. The mutex covers the call record but not the
 * table, so register the replies before commands run on other threads.
 */
#pragma once
// A client played in-process: replies keyed by the joined argument list, every
// call recorded. A hanging reply waits for its handle to end, as a child that
// is killed at its deadline or on cancellation would.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/dv_client.h"
#include "paths/runner.h"
#include "util/strings.h"

namespace corvane::paths::fakes {

struct Reply {
  std::string output;
  int exit = 0;
  // Outranks output and exit: a hanging reply ends as a killed command with empty output.
  bool hang = false;
  std::function<void()> before;  ///< runs when the command starts
};

inline Reply out(std::string text) {
  Reply r;
  r.output = std::move(text);
  return r;
}
inline Reply failing(std::string text = "") {
  Reply r;
  r.output = std::move(text);
  r.exit = 1;
  return r;
}
inline Reply hanging(std::function<void()> before = {}) {
  Reply r;
  r.hang = true;
  r.before = std::move(before);
  return r;
}

class FakeClient {
 public:
  // A second reply for the same command replaces the first.
  FakeClient& on(const std::string& command, Reply reply) {
    replies_[command] = std::move(reply);
    return *this;
  }

  // The callback captures this, so the client has to outlive the runner.
  [[nodiscard]] CommandRunner runner(Logger* logger = nullptr) {
    return CommandRunner(
        [this](const Cancel& cancel, const std::vector<std::string>& args) {
          return run(cancel, args);
        },
        logger);
  }

  [[nodiscard]] std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  RunResult run(const Cancel& cancel, const std::vector<std::string>& args) {
    const std::string command = join(args, " ");
    {
      // Held for the recording alone, so a hook may call calls() and other threads can record
      // while a reply hangs.
      std::lock_guard lock(mutex_);
      calls_.push_back(command);
    }
    if (cancel.done()) {
      return {"", fail(DvClient::commandError(args, cancel.status().error(), ""))};
    }
    const auto it = replies_.find(command);
    if (it == replies_.end()) {
      // Status 97 differs from the 1 that failing() gives, which tells an unscripted command from
      // a scripted failure.
      return {"", fail(DvClient::commandError(args, Error(ErrorKind::Process, "exit status 97"),
                                              "no reply for: " + command))};
    }
    const Reply& reply = it->second;
    // Comes before the wait, so a hook that cancels the handle ends a hanging reply early.
    if (reply.before) {
      reply.before();
    }
    if (reply.hang) {
      (void)cancel.sleepFor(std::chrono::hours(1));
      return {"", fail(DvClient::commandError(args, Error(ErrorKind::Process, "signal: killed"),
                                              ""))};
    }
    if (reply.exit != 0) {
      const Error cause(ErrorKind::Process, "exit status " + std::to_string(reply.exit));
      return {reply.output, fail(DvClient::commandError(args, cause, reply.output))};
    }
    return {reply.output, ok()};
  }

  std::map<std::string, Reply> replies_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace corvane::paths::fakes
