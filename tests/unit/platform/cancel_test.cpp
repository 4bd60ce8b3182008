#include "platform/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

#include "../testlib/manual_clock.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Generous: only a handle that never ends runs into it.
constexpr auto kMustEnd = 30s;

// Blocks until the handle ends; false when it did not within kMustEnd.
bool waitEnded(const Cancel& c) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, c.token(), kMustEnd, [] { return false; });
  return c.done();
}

#ifdef _WIN32
// The threads of this process in a snapshot of the system's.
int threadCount() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  int n = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more != 0;
       more = ::Thread32Next(snapshot, &entry)) {
    n += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
  }
  ::CloseHandle(snapshot);
  return n;
}
#else
int threadCount() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}
#endif

// A thread that was joined leaves the system's list a moment after the join
// returns.
bool threadCountReturnsTo(int n) {
  const auto until = SteadyClock::now() + kMustEnd;
  while (threadCount() != n && SteadyClock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  return threadCount() == n;
}

// What a handle reports: done, the kind and text of its status, deadlinePassed.
void expectEnded(const Cancel& c, ErrorKind kind) {
  ASSERT_TRUE(c.done());
  const Status s = c.status();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), kind);
  EXPECT_EQ(s.error().text(),
            kind == ErrorKind::Cancelled ? "operation cancelled" : "deadline exceeded");
  EXPECT_EQ(c.deadlinePassed(), kind == ErrorKind::DeadlinePassed);
  EXPECT_TRUE(c.token().stop_requested());
}

TEST(Cancel, EndsDownwardsOnlyWithTheReasonOfWhereItStarted) {
  const Cancel root = Cancel::background();
  const Cancel child = root.withCancel();
  const Cancel grandchild = child.withTimeout(1h);
  const Cancel sibling = root.withCancel();
  EXPECT_FALSE(root.done());
  EXPECT_TRUE(root.status());
  EXPECT_FALSE(root.deadline());

  grandchild.cancel();
  expectEnded(grandchild, ErrorKind::Cancelled);
  EXPECT_FALSE(child.done());

  child.cancel();
  child.cancel();  // a second cancel changes nothing
  expectEnded(child, ErrorKind::Cancelled);
  EXPECT_FALSE(root.done());
  EXPECT_FALSE(sibling.done());

  root.cancel();
  expectEnded(sibling, ErrorKind::Cancelled);
  // Derived from a handle that has already ended: ended at birth.
  expectEnded(root.withCancel(), ErrorKind::Cancelled);
  expectEnded(root.withTimeout(1h), ErrorKind::Cancelled);
}

TEST(Cancel, AReasonGivenReachesEveryDerivedHandle) {
  const Cancel root = Cancel::background();
  const Cancel scope = root.withCancel();
  const Cancel sizing = scope.withTimeout(1h);
  root.cancel(Error(ErrorKind::Cancelled, "stopped by SIGINT"));
  root.cancel(Error(ErrorKind::Io, "write standard error: Broken pipe"));  // the first one stays
  for (const Cancel& c : {root, scope, sizing, scope.withCancel()}) {
    ASSERT_FALSE(c.status());
    EXPECT_EQ(c.status().error().text(), "stopped by SIGINT");
    EXPECT_TRUE(c.status().error().is(ErrorKind::Cancelled));
    EXPECT_FALSE(c.deadlinePassed());
  }
}

TEST(Cancel, DeadlineEndsTheHandleAndWhatDerivesFromIt) {
  const Cancel root = Cancel::background();
  const Cancel timed = root.withTimeout(50ms);
  const Cancel later = timed.withTimeout(1h);  // inherits the earlier deadline
  const Cancel plain = timed.withCancel();
  EXPECT_EQ(later.deadline(), timed.deadline());
  EXPECT_EQ(plain.deadline(), timed.deadline());

  // A stop callback already sees the reason: the runner relies on it.
  std::atomic<bool> sawDeadline{false};
  std::stop_callback cb(plain.token(), [&] { sawDeadline = plain.deadlinePassed(); });

  ASSERT_TRUE(waitEnded(later));
  expectEnded(timed, ErrorKind::DeadlinePassed);
  expectEnded(later, ErrorKind::DeadlinePassed);
  expectEnded(plain, ErrorKind::DeadlinePassed);
  EXPECT_TRUE(sawDeadline);
  EXPECT_FALSE(root.done());

  // A deadline already passed ends the handle at once.
  expectEnded(root.withDeadline(SteadyClock::now() - 1s), ErrorKind::DeadlinePassed);
  expectEnded(root.withTimeout(0s), ErrorKind::DeadlinePassed);
}

TEST(Cancel, CancelledBeforeItsDeadlineStaysCancelled) {
  const Cancel c = Cancel::background().withTimeout(20ms);
  c.cancel();
  EXPECT_TRUE(c.sleepFor(100ms).error().is(ErrorKind::Cancelled));
  expectEnded(c, ErrorKind::Cancelled);
}

TEST(Cancel, SleepForRacesTheTimerAgainstTheHandle) {
  const Cancel root = Cancel::background();
  EXPECT_TRUE(root.sleepFor(10ms));
  EXPECT_TRUE(root.sleepFor(-1s));

  const Status late = root.withTimeout(30ms).sleepFor(1h);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(ErrorKind::DeadlinePassed));

  const Cancel c = root.withCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    c.cancel();
  });
  const Status s = c.sleepFor(1h);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorKind::Cancelled));

  // Already ended: at once, with its reason.
  EXPECT_TRUE(c.sleepFor(1h).error().is(ErrorKind::Cancelled));
}

// The clock seam: on a test clock a deadline passes exactly when the time
// reaches it, and a pause passes at once, moving the time past the deadlines
// it spans.
TEST(CancelOnATestClock, ADeadlinePassesWhenTheClockReachesIt) {
  testing::ManualClock clock;
  const Cancel root = Cancel::background(clock);
  const Cancel timed = root.withTimeout(5min);
  const Cancel derived = timed.withCancel();
  EXPECT_EQ(timed.deadline(), clock.now() + 5min);
  EXPECT_EQ(&derived.clock(), &clock);
  clock.advance(5min - 1ns);
  EXPECT_FALSE(timed.done());
  clock.advance(1ns);
  ASSERT_TRUE(waitEnded(derived));
  expectEnded(timed, ErrorKind::DeadlinePassed);
  expectEnded(derived, ErrorKind::DeadlinePassed);
  EXPECT_FALSE(root.done());
  // Measured from the clock's time, not the steady clock's.
  expectEnded(root.withDeadline(clock.now()), ErrorKind::DeadlinePassed);
  EXPECT_FALSE(root.withDeadline(clock.now() + 1ns).done());
}

TEST(CancelOnATestClock, APausePassesAtOnceAndMovesTheTime) {
  testing::ManualClock clock;
  const Cancel root = Cancel::background(clock);
  const auto start = clock.now();
  const Cancel timed = root.withTimeout(30min);
  EXPECT_TRUE(root.sleepFor(1h));
  EXPECT_EQ(clock.now(), start + 1h);
  EXPECT_EQ(clock.pauses(), std::vector<Duration>{1h});
  ASSERT_TRUE(waitEnded(timed));
  expectEnded(timed, ErrorKind::DeadlinePassed);
  // An ended handle takes no pause.
  EXPECT_TRUE(timed.sleepFor(1h).error().is(ErrorKind::DeadlinePassed));
  EXPECT_EQ(clock.pauses().size(), 1u);
}

TEST(Cancel, ReleasingHandlesStopsTheirTimers) {
#if !defined(__linux__) && !defined(_WIN32)
  GTEST_SKIP() << "counts threads in /proc/self/task";
#endif
  // ThreadSanitizer's runtime starts a thread of its own at the first thread
  // start of the process; a test alone in its process must not count it.
  std::thread([] {}).join();
  const int before = threadCount();
  const Cancel root = Cancel::background();
  {
    std::vector<Cancel> handles;
    for (int i = 0; i < 50; ++i) {
      handles.push_back(root.withTimeout(1h));
      handles.push_back(handles.back());  // a copy shares the timer
    }
    EXPECT_GE(threadCount(), before + 50);
  }
  // Each timer was stopped and joined by its last copy, without waiting for
  // its hour to pass.
  EXPECT_TRUE(threadCountReturnsTo(before));
}

TEST(Cancel, ConcurrentEndsAndReleasesAreSafe) {
  // Deadlines firing while the last copy goes, from many threads at once:
  // the timer thread must never be the one that destroys (and joins) itself.
  const Cancel root = Cancel::background();
  std::vector<std::jthread> threads;
  std::atomic<int> ended{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Cancel c = root.withTimeout(std::chrono::microseconds((i * 7 + t * 13) % 300));
        Cancel d = c.withCancel();
        if (i % 3 == 0) {
          d.cancel();
        }
        if (i % 5 == 0 && waitEnded(c)) {
          ++ended;
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(ended.load(), 8 * 40);
  EXPECT_FALSE(root.done());
}

}  // namespace
}  // namespace corvane
