#pragma once
// A simulated server in a temporary directory, and two ways to talk to it:
// in-process through dvsim::run with a clock the test moves by hand, or as a
// real child process of the built dvsim.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dvsim/output.h"
#include "dvsim/run.h"
#include "testlib/temp_dir.h"

namespace dvsim::testing {

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  std::string both;  ///< the two streams in the order written
};

/// A runtime that never really waits: sleeps add to `slept`, the clock
/// reads `now`, and death or hanging are only recorded.
struct FakeRuntime {
  std::int64_t now = 1'700'000'000'000'000'000;
  std::int64_t slept = 0;
  int deaths = 0;
  int hangs = 0;
  Runtime runtime() {
    return Runtime{
        .now = [this] { return now; },
        .sleep = [this](std::int64_t ns) { slept += ns; },
        .die = [this] { ++deaths; },
        .hang = [this] { ++hangs; },
        .getenv = [](const char*) { return std::string(); },
    };
  }
  void advanceMs(std::int64_t ms) { now += ms * 1'000'000; }
};

class Server {
 public:
  /// Makes a server from a model file's text.
  explicit Server(const std::string& model, const std::vector<std::string>& initOptions = {}) {
    const std::string file = dir_.write("model.txt", model);
    std::vector<std::string> args = {"init", dir(), "--from", file};
    args.insert(args.end(), initOptions.begin(), initOptions.end());
    const Outcome made = runArgs(args);
    EXPECT_EQ(made.status, 0) << made.err;
  }
  struct Generate {};
  /// Makes a server with the generator: Server(Server::Generate{}, {"--revisions", "100"}).
  Server(Generate, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"init", dir()};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome made = runArgs(args);
    EXPECT_EQ(made.status, 0) << made.err;
  }

  [[nodiscard]] std::string dir() const { return dir_.file("server"); }
  [[nodiscard]] const corvane::testing::TempDir& temp() const { return dir_; }

  /// dvsim -p DIR ARGS..., in-process.
  Outcome run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-p", dir()};
    all.insert(all.end(), args.begin(), args.end());
    return runArgs(all);
  }
  Outcome runArgs(const std::vector<std::string>& args) {
    StringSink sink;
    Runtime rt = clock.runtime();
    Outcome o;
    o.status = dvsim::run(args, sink, rt);
    o.out = sink.out;
    o.err = sink.err;
    o.both = sink.both;
    return o;
  }
  /// A -x argument file with one line per entry.
  std::string batch(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) {
      text += l + "\n";
    }
    return dir_.write("batch-" + std::to_string(batches_++) + ".txt", text);
  }

  FakeRuntime clock;

 private:
  corvane::testing::TempDir dir_;
  int batches_ = 0;
};

/// How a child process ended and what it wrote.
struct ChildOutcome {
  bool exited = false;  ///< ended by itself, with `status`
  int status = -1;
  int signal = 0;         ///< the signal that ended it, when it did not exit
  bool timedOut = false;  ///< killed by the test after the timeout
  std::string out;
  std::string err;
};

/// Runs the built dvsim (path in $DVSIM_BIN) with the arguments; extra
/// environment entries are NAME=VALUE. Kills it after `timeoutMs`.
ChildOutcome runChild(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, int timeoutMs = 60000);

/// Whether the child ended the way a process killed from outside does:
/// SIGKILL on POSIX; on Windows TerminateProcess, by the test's timeout or by
/// dvsim itself (which uses exit code 9).
bool endedByKill(const ChildOutcome& o);

/// The bytes of a file.
inline std::string slurp(const std::string& path) { return corvane::testing::readFile(path); }

}  // namespace dvsim::testing
