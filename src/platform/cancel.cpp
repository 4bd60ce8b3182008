// Cancellation handles on the standard library alone: a stop_source per handle,
// a stop_callback linking each derived handle to its parent, and one jthread
// per deadline that waits on the root's clock. No signals, no polling.
#include "platform/cancel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace corvane {

namespace {

// kGiven: ended with a reason of the caller's, kept in State::given.
enum Reason : int { kRunning = 0, kCancelled, kDeadline, kGiven };

Error reasonError(int reason) {
  if (reason == kDeadline) {
    return Error(ErrorKind::DeadlinePassed, "deadline exceeded");
  }
  return Error(ErrorKind::Cancelled, "operation cancelled");
}

// now + d without overflowing; a sum past the clock's range is "never".
SteadyClock::time_point saturatingAdd(SteadyClock::time_point t, Duration d) {
  const auto room = SteadyClock::time_point::max() - t;
  if (d >= room) {
    return SteadyClock::time_point::max();
  }
  return t + std::chrono::duration_cast<SteadyClock::duration>(d);
}

}  // namespace

struct Cancel::State {
  // Ends the derived handle with its parent's reason. The parent's reason is
  // stored before its stop is requested, so it is visible here.
  struct LinkToParent {
    State* child;
    const State* parent;
    void operator()() const noexcept { child->end(parent->reason.load(), parent->givenReason()); }
  };

  ~State() {
    // The link goes first: a parent ending right now may be inside it, and its
    // destructor waits for that call to finish. The timer thread is joined
    // next, before anything it touches is destroyed.
    link.reset();
    if (timer.joinable()) {
      timer.request_stop();
      timer.join();
    }
  }

  /// Records the first reason and then requests the stop; later calls do nothing.
  void end(int why, std::shared_ptr<const Error> cause = nullptr) {
    {
      // Under the lock, so that whoever sees kGiven finds the reason stored.
      std::lock_guard lock(givenMutex);
      int expected = kRunning;
      if (!reason.compare_exchange_strong(expected, why)) {
        return;
      }
      given = std::move(cause);
    }
    source.request_stop();
  }

  [[nodiscard]] std::shared_ptr<const Error> givenReason() const {
    std::lock_guard lock(givenMutex);
    return given;
  }

  // Runs on the timer thread, which holds only this raw pointer: the owners of
  // the state are the handle copies, so the last of them (never the timer
  // thread) destroys it and joins the thread. The wait ends at the deadline,
  // when the handle ends, or when the last copy goes.
  void runTimer(const std::stop_token& release) {
    std::stop_source either;
    std::stop_callback onRelease(release, [&either] { either.request_stop(); });
    std::stop_callback onEnd(source.get_token(), [&either] { either.request_stop(); });
    if (clock->waitUntil(*deadline, either.get_token(), Clock::Wait::Deadline) &&
        !either.stop_requested()) {
      end(kDeadline);
    }
  }

  std::shared_ptr<State> parent;        // kept alive so the whole chain stays valid
  const Clock* clock = &steadyClock();  // the root's, shared by the whole chain
  std::stop_source source;
  std::atomic<int> reason{kRunning};
  mutable std::mutex givenMutex;
  std::shared_ptr<const Error> given;
  std::optional<SteadyClock::time_point> deadline;

  std::jthread timer;

  std::optional<std::stop_callback<LinkToParent>> link;
};

Cancel Cancel::background() { return Cancel(std::make_shared<State>()); }

Cancel Cancel::background(const Clock& clock) {
  auto state = std::make_shared<State>();
  state->clock = &clock;
  return Cancel(std::move(state));
}

Cancel Cancel::withCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->clock = state_->clock;
  child->deadline = state_->deadline;
  // Registering on a parent that has already ended runs the link at once.
  child->link.emplace(state_->source.get_token(), State::LinkToParent{child.get(), state_.get()});
  return Cancel(std::move(child));
}

Cancel Cancel::withDeadline(SteadyClock::time_point deadline) const {
  Cancel derived = withCancel();
  State& st = *derived.state_;
  // An inherited deadline that comes first is watched by the parent's timer.
  if ((st.deadline && *st.deadline <= deadline) || deadline == SteadyClock::time_point::max()) {
    return derived;
  }
  st.deadline = deadline;
  if (st.reason.load() != kRunning) {
    return derived;
  }
  if (*st.deadline <= st.clock->now()) {
    st.end(kDeadline);
    return derived;
  }
  try {
    st.timer = std::jthread([s = &st](const std::stop_token& stop) { s->runTimer(stop); });
  } catch (const std::system_error& e) {
    // No thread to watch the deadline: end the handle now rather than let
    // the work run without its limit.
    st.end(kGiven, std::make_shared<const Error>(ErrorKind::Resource,
                                                 std::string("start deadline timer: ") + e.what()));
  }
  return derived;
}

Cancel Cancel::withTimeout(Duration timeout) const {
  const auto when = saturatingAdd(state_->clock->now(), timeout);
  if (when == SteadyClock::time_point::max()) {
    return withCancel();
  }
  return withDeadline(when);
}

void Cancel::cancel() const { state_->end(kCancelled); }

void Cancel::cancel(Error reason) const {
  state_->end(kGiven, std::make_shared<const Error>(std::move(reason)));
}

bool Cancel::done() const { return state_->reason.load() != kRunning; }

Status Cancel::status() const {
  const int reason = state_->reason.load();
  if (reason == kRunning) {
    return ok();
  }
  if (reason == kGiven) {
    // Stored before kGiven was published; the parent's link copies it along.
    if (const std::shared_ptr<const Error> given = state_->givenReason()) {
      return fail(*given);
    }
  }
  return fail(reasonError(reason));
}

bool Cancel::deadlinePassed() const { return state_->reason.load() == kDeadline; }

std::optional<SteadyClock::time_point> Cancel::deadline() const { return state_->deadline; }

std::stop_token Cancel::token() const { return state_->source.get_token(); }

Status Cancel::sleepFor(Duration interval) const {
  const Clock& c = *state_->clock;
  if (c.waitUntil(saturatingAdd(c.now(), interval), token(), Clock::Wait::Pause)) {
    return ok();
  }
  return status();
}

const Clock& Cancel::clock() const { return *state_->clock; }

}  // namespace corvane
