#pragma once
// Child processes: an executable started with an argument vector and no shell,
// the environment and working directory inherited, standard input from the
// null device, output captured through pipes, killed when its cancellation
// handle ends, and always waited for.
//
// A child is started with everything it starts in turn: on POSIX in a new
// session (so also without a controlling terminal: a client that opens
// /dev/tty to prompt fails at once), on Windows in a job object without a
// console. Every kill ends that whole group or job, and so does the child's
// own end: a wrapper script's descendants can hold a call neither past its
// deadline nor past the wrapper's exit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cancel.h"
#include "util/error.h"

namespace corvane::platform {

#ifdef _WIN32
/// Whether a child can end by a signal. Where it cannot (Windows), only a
/// kill of ours reads as ExitInfo::How::Killed, and a child that terminated
/// itself reads as an exit status.
inline constexpr bool kProcessSignals = false;
#else
inline constexpr bool kProcessSignals = true;
#endif

enum class OutputMode {
  Combined,  ///< standard output and standard error share one pipe, in arrival order
  Separate,  ///< each stream has its own pipe
};

struct ProcessSpec {
  std::string program;            ///< a path, or a bare name looked up on the search path
  std::vector<std::string> args;  ///< the arguments after the program name
  OutputMode output = OutputMode::Combined;
};

/// How a child ended.
struct ExitInfo {
  enum class How {
    Exited,  ///< ended by itself; code holds the exit code
    Killed,  ///< ended by a signal or terminated; code holds the signal where there is one
  };
  How how = How::Exited;
  int code = 0;
  /// True when corvane killed it because its handle ended.
  bool killedByHandle = false;

  [[nodiscard]] bool success() const { return how == How::Exited && code == 0; }
};

/// The failure for an unsuccessful end ("exit status 2", "signal: killed"),
/// of kind Process.
[[nodiscard]] Error exitError(const ExitInfo& info);

/// The reading end of one of a child's output pipes.
class ReadPipe {
 public:
  virtual ~ReadPipe() = default;
  /// Reads up to n bytes, blocking until some arrive; 0 at the end of the
  /// stream. The stream ends when every writer has closed it, or once the
  /// child itself has ended and what it wrote has been read: whatever still
  /// holds the pipe then (a descendant that left the child's group) is not
  /// waited for beyond kDrainBound after the child's end was noticed. What
  /// the child wrote is read in full however slowly the caller reads.
  /// Fails with kind Io.
  [[nodiscard]] virtual Result<std::size_t> read(char* buffer, std::size_t n) = 0;
};

/// How long a pipe is still read after its child has ended and the rest of
/// its group was killed: enough for what the group wrote to arrive, too short
/// for a stray holder of the pipe to hold up the call.
inline constexpr std::chrono::milliseconds kDrainBound{100};

/// A started child as its callers see it: its output streams, a kill, and
/// the wait for its end. Child is the operating system's; a test may stand in
/// its own (a client played in process).
///
/// Threads: kill() may be called from any thread at any time, also while
/// another thread waits or reads. Each pipe is read by one thread at a time;
/// in Separate mode give each pipe its own reader, or a child that fills the
/// pipe nobody drains blocks for ever.
class Process {
 public:
  virtual ~Process() = default;
  /// Standard output, or both streams in Combined mode.
  [[nodiscard]] virtual ReadPipe& output() = 0;
  /// Standard error in Separate mode; in Combined mode an empty stream.
  [[nodiscard]] virtual ReadPipe& errors() = 0;
  /// Kills the child and its group (job) if it still runs; safe to call at
  /// any time, also after wait.
  virtual void kill() = 0;
  /// Waits for the child to end (once; later calls return the same answer),
  /// then ends whatever is left of its group. Does not read the pipes: in
  /// Separate mode read them first or in threads.
  [[nodiscard]] virtual ExitInfo wait() = 0;
};

/// A started child process. The destructor kills and reaps a child still
/// running.
///
/// The descriptors of a child's pipes are never inherited by other children,
/// even when several are started at once from different threads: a child
/// sees only its three standard streams.
class Child final : public Process {
 public:
  /// Starts the child under the handle. When the handle has already ended no
  /// child is started and its status is returned. A program that cannot be
  /// found fails with kind NotFound; other start failures with kind Process.
  /// The failure text names the program.
  [[nodiscard]] static Result<Child> start(const Cancel& cancel, const ProcessSpec& spec);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child() override;

  [[nodiscard]] ReadPipe& output() override;
  [[nodiscard]] ReadPipe& errors() override;
  void kill() override;
  [[nodiscard]] ExitInfo wait() override;

  struct Impl;

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Receives a child's output as it arrives, in pieces of any size. A failure
/// stops the run: the child is killed and the failure returned.
using OutputSink = std::function<Status(std::string_view)>;

/// How a child run to its end with both streams combined ended.
struct Finished {
  Status status;  ///< ok on exit code 0; the start, sink, read or exit failure otherwise
  /// How the child ended; empty when it was never started.
  std::optional<ExitInfo> exit;
};

/// Reads a started process's output() to its end, handing it to sink as it
/// arrives, and waits for it. A failed read or sink kills it; that failure is
/// then the status. Otherwise the status is ok on exit code 0, exitError()
/// on any other end.
[[nodiscard]] Finished readToEnd(Process& process, const OutputSink& sink);

/// Starts a child in Combined mode, hands its output to sink as it arrives,
/// waits for it.
[[nodiscard]] Finished runStreaming(const Cancel& cancel, const std::string& program,
                                    const std::vector<std::string>& args, const OutputSink& sink);

/// Output and outcome of a child run to its end with both streams combined.
struct Captured {
  std::string output;  ///< everything the child wrote, in arrival order
  Status status;       ///< ok on exit code 0; the start, cancellation or exit failure otherwise
  /// How the child ended; empty when it was never started.
  std::optional<ExitInfo> exit;
};

/// runStreaming() keeping all of the output (for tests and tools: nothing
/// bounds it).
[[nodiscard]] Captured runCaptured(const Cancel& cancel, const std::string& program,
                                   const std::vector<std::string>& args);

}  // namespace corvane::platform
