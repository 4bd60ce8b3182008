// The parts of stop.h that are the same on every platform: the root handle
// and the first interrupt. The platform files install the handling.
#include "platform/stop.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace corvane::platform {

namespace {

struct RunState {
  std::mutex mutex;
  std::optional<Cancel> root;
  std::atomic<int> interrupt{0};
};

// Never destroyed: the thread or handler that receives interrupts may still
// use it while the process exits.
RunState& runState() {
  static RunState* const state = new RunState;
  return *state;
}

std::optional<Cancel> root() {
  RunState& s = runState();
  std::lock_guard lock(s.mutex);
  return s.root;
}

}  // namespace

Cancel detail::makeRoot() {
  RunState& s = runState();
  std::lock_guard lock(s.mutex);
  s.root = Cancel::background();
  return *s.root;
}

bool detail::interrupted(int code, const std::string& name) {
  int none = 0;
  if (!runState().interrupt.compare_exchange_strong(none, code)) {
    return false;
  }
  if (std::optional<Cancel> r = root()) {
    r->cancel(Error(ErrorKind::Cancelled, "stopped by " + name));
  }
  return true;
}

int detail::interruptCode() { return runState().interrupt.load(); }

void streamFailed(Error failure) {
  if (std::optional<Cancel> r = root()) {
    r->cancel(std::move(failure));
  }
}

}  // namespace corvane::platform
