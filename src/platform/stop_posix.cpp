// POSIX side of stop.h: the interrupts are blocked in every thread and taken
// by one thread waiting in sigwait(2), which may do anything a thread can
// (cancelling the root runs the kill callbacks of the running clients).
#include "platform/stop.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <exception>
#include <thread>
#include <unistd.h>

#include "util/format.h"

namespace corvane::platform {

namespace {

std::string signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(sig);
  }
}

// The interrupts to take: those the parent did not leave ignored. `nohup`
// ignores SIGHUP and a shell ignores SIGINT for a command it starts in the
// background; a blocked signal is never discarded, so taking one of those
// would let it stop the run that was meant to be immune to it.
sigset_t interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&set, sig);
  }
  return set;
}

[[noreturn]] void endBySignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  // Unblocked in this thread only, so the raise is delivered right here.
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the default action of each ends the process
}

void takeInterrupts(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) {
      continue;
    }
    if (!detail::interrupted(sig, signalName(sig))) {
      endBySignal(sig);  // a second interrupt, while the first one's clean-up runs
    }
  }
}

}  // namespace

Result<Cancel> prepareRun() {
  ::signal(SIGPIPE, SIG_IGN);
  // Ignored, children would be reaped by the system and their status lost.
  ::signal(SIGCHLD, SIG_DFL);
  const sigset_t set = interrupts();
  // Blocked before any other thread exists, so every thread inherits the mask
  // and only the sigwait thread ever takes an interrupt.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  Cancel root = detail::makeRoot();
  try {
    std::thread(takeInterrupts, set).detach();
  } catch (const std::exception& e) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return fail(errorf(ErrorKind::Resource, "start the interrupt handler: %s", e.what()));
  }
  return root;
}

void endIfInterrupted() {
  if (const int sig = detail::interruptCode(); sig != 0) {
    endBySignal(sig);
  }
}

}  // namespace corvane::platform
