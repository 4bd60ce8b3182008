#pragma once
// What stops a whole run from outside its call chains: an interrupt (SIGINT,
// SIGTERM or SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break and close
// events) or a failed write to standard output or standard error. Either
// cancels the run's root handle, which the command entry points pass down,
// so the run ends through its ordinary clean-up: clients are killed,
// temporary files removed, nothing half written is published.

#include <string>

#include "platform/cancel.h"
#include "util/error.h"

namespace corvane::platform {

/// Prepares the process; called once in main, after
/// openClosedStandardStreams() and before any other thread exists. Ignores
/// SIGPIPE (a write to a closed pipe fails instead of ending the process) and
/// resets SIGCHLD to its default (so every child can be waited for), and
/// installs the interrupt handling: the first interrupt cancels the returned root handle with the
/// reason "stopped by NAME" (kind Cancelled), a second one ends the process
/// at once. An interrupt the parent left ignored (`nohup`, a command started
/// in the background) stays ignored. Fails (kind Resource) when the handling
/// cannot be installed.
[[nodiscard]] Result<Cancel> prepareRun();

/// For the standard-stream writers: the first failed write cancels the root
/// handle with the failure as its reason. Does nothing before prepareRun().
void streamFailed(Error failure);

/// When an interrupt came during the run, ends the process the way a program
/// that does not handle it ends: on POSIX by the signal itself (its default
/// action restored and the signal raised again, so a calling shell sees it),
/// on Windows with the exit code of a Ctrl-C. Returns otherwise.
void endIfInterrupted();

namespace detail {
/// The root handle that prepareRun() returns.
[[nodiscard]] Cancel makeRoot();
/// Records an interrupt (a signal number, or an event's code plus one) and
/// cancels the root; false when one was recorded before.
bool interrupted(int code, const std::string& name);
/// The first interrupt recorded, or 0.
[[nodiscard]] int interruptCode();
}  // namespace detail

}  // namespace corvane::platform
