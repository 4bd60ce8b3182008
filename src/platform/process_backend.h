#pragma once
// What the portable state machine of a child (process.cpp) asks of the POSIX
// and the Win32 process code. Private to src/platform.

#include <memory>

#include "platform/process.h"

namespace corvane::platform::detail {

/// The portable half, told by the platform's pipes or watchers that the child
/// has ended, so that the rest of its group is ended while its id still names
/// it. Safe to call from any thread, any number of times.
class ExitListener {
 public:
  virtual ~ExitListener() = default;
  virtual void childExited() = 0;
  /// For pipes that cannot be woken by the child's end: asks without blocking
  /// whether it has ended (then as childExited()).
  [[nodiscard]] virtual bool checkExited() = 0;
};

/// One started child and whatever runs in its process group or job. The
/// portable Child calls these under its own lock, and never endGroup() or
/// hasExited() once release() has been called, so none of them can reach a
/// process that merely reuses the child's id.
class ChildBackend {
 public:
  virtual ~ChildBackend() = default;
  /// Ends every process of the group (job) that still runs.
  virtual void endGroup() = 0;
  /// Whether the child has ended, without blocking and without releasing it.
  [[nodiscard]] virtual bool hasExited() = 0;
  /// Blocks until the child has ended, without releasing it: until release()
  /// its id keeps naming it. Called without the lock, one caller at a time.
  virtual void awaitExit() = 0;
  /// How the child ended; releases its id. Called once, after awaitExit().
  /// `killSent` tells whether endGroup() was called while it ran.
  [[nodiscard]] virtual ExitInfo release(bool killSent) = 0;
};

/// A started child as the platform hands it over.
struct Started {
  std::unique_ptr<ChildBackend> backend;
  std::unique_ptr<ReadPipe> output;
  std::unique_ptr<ReadPipe> errors;
};

/// Windows: starts children without a job object of their own from now on,
/// as a host that refuses corvane one does (Windows 7, a job with UI
/// restrictions), so that the runner tests reach that path where the system
/// never takes it. Has no effect on POSIX.
void startWithoutJobs(bool on);

/// Starts the child (the platform's process_*.cpp). The listener is told of
/// the child's end by its pipes or watchers; it outlives the returned parts.
[[nodiscard]] Result<Started> startChild(const ProcessSpec& spec, ExitListener& listener);

}  // namespace corvane::platform::detail
