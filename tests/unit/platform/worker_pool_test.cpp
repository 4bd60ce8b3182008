/*
 * Checks how a pool of workers reports failure and how it ends. Workers that would sleep for an
 * hour return early once the pool's scope is cancelled, and the values they write live outside the
 * pool's block, so the tests can read them after the pool is gone.
 */
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace corvane {
namespace {

TEST(WorkerPool, TheFirstFailureIsKeptAndCancelsTheOthers) {
  const Cancel caller = Cancel::background();
  std::atomic<int> stopped{0};
  {
    WorkerPool pool(caller);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(pool.start([&pool, &stopped] {
        (void)pool.scope().sleepFor(std::chrono::hours(1));
        ++stopped;
        return fail(ErrorKind::Cancelled, "late");
      }));
    }
    // Fails at once while the other four sleep; their "late" results come afterwards and must not
    // replace this one.
    ASSERT_TRUE(pool.start([] { return Status(fail(ErrorKind::Process, "first")); }));
    pool.join();
    EXPECT_EQ(stopped.load(), 4);
    ASSERT_TRUE(pool.firstFailure());
    EXPECT_EQ(pool.firstFailure()->text(), "first");
    EXPECT_EQ(pool.size(), 5u);
  }
  EXPECT_FALSE(caller.done());  // the pool's scope only
}

TEST(WorkerPool, MemoryAWorkerCannotHaveIsAFailureAndTheEndJoinsEveryWorker) {
  std::atomic<bool> ran{false};
  std::optional<Error> failure;
  {
    WorkerPool pool(Cancel::background());
    ASSERT_TRUE(pool.start([]() -> Status { throw std::bad_alloc(); }));
    ASSERT_TRUE(pool.start([&pool, &ran] {
      // Ends only when the pool's end cancels the scope.
      (void)pool.scope().sleepFor(std::chrono::hours(1));
      ran = true;
      return ok();
    }));
    while (!pool.firstFailure()) {
      std::this_thread::yield();
    }
    // Copied out because the pool ends with this block.
    failure = pool.firstFailure();
  }
  // Nothing called join, so the pool's end must have waited for this worker.
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(failure->text(), "out of memory");
  EXPECT_TRUE(failure->is(ErrorKind::Resource));
}

}  // namespace
}  // namespace corvane
