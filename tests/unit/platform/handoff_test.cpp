/*
 * Passes items between real threads through HandOff, where put waits until a take accepts its
 * item, offer succeeds only if a taker already waits, and close or an ended Cancel handle releases
 * those who wait. ErrorBox is checked for keeping one error out of many offered at once. Threads
 * are joined, or futures read, before the results are judged.
 */
#include "platform/handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(HandOff, EveryItemReachesExactlyOneTakerUnderContention) {
  HandOff<int> queue;
  const Cancel cancel = Cancel::background();
  constexpr int kPutters = 3;
  constexpr int kPerPutter = 500;

  std::mutex mutex;
  std::multiset<int> taken;
  std::vector<std::jthread> takers;
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&] {
      while (std::optional<int> item = queue.take(cancel)) {
        std::lock_guard lock(mutex);
        taken.insert(*item);
      }
    });
  }
  {
    // Leaving this block joins the putters, so close comes only after every put has returned;
    // closed earlier, a waiting put could fail.
    std::vector<std::jthread> putters;
    for (int p = 0; p < kPutters; ++p) {
      putters.emplace_back([&, p] {
        for (int i = 0; i < kPerPutter; ++i) {
          // Values are unique and run from 0 to 1499: putter 2 sends 1003 as its item 3.
          EXPECT_TRUE(queue.put(p * kPerPutter + i, cancel));
        }
      });
    }
  }
  queue.close();
  // Joins the takers, whose loops end only because of the close; afterwards the set is read
  // without the mutex.
  takers.clear();

  ASSERT_EQ(taken.size(), static_cast<std::size_t>(kPutters * kPerPutter));
  int expected = 0;
  for (int v : taken) {
    // The multiset iterates in order, so a duplicate or a gap breaks the count at once.
    EXPECT_EQ(v, expected++);
  }
  EXPECT_FALSE(queue.put(1, cancel));  // closed
}

TEST(HandOff, PutWaitsForATakerAndGivesUpWhenTheHandleEnds) {
  HandOff<std::string> queue;
  const Cancel cancel = Cancel::background().withCancel();
  auto put = std::async(std::launch::async, [&] { return queue.put("job", cancel); });
  // There is no buffer: without a taker the put cannot finish.
  EXPECT_EQ(put.wait_for(50ms), std::future_status::timeout);
  cancel.cancel();
  EXPECT_FALSE(put.get());

  // The withdrawn item is not handed to a later taker.
  queue.close();
  // This handle never ends, so it is the close that keeps the take from waiting forever.
  EXPECT_EQ(queue.take(Cancel::background()), std::nullopt);
}

TEST(HandOff, TakeEndsAtCloseOrCancellation) {
  HandOff<int> queue;
  const Cancel cancel = Cancel::background().withCancel();
  auto cancelled = std::async(std::launch::async, [&] { return queue.take(cancel); });
  // The take may be waiting already or not yet begun; both must give nothing.
  cancel.cancel();
  EXPECT_EQ(cancelled.get(), std::nullopt);

  // Under an ended handle nothing is moved, even with a putter waiting.
  const Cancel live = Cancel::background();
  auto put = std::async(std::launch::async, [&] { return queue.put(7, live); });
  EXPECT_EQ(queue.take(cancel), std::nullopt);
  // Waits for the putter if it has not arrived yet, so no sleep is needed.
  EXPECT_EQ(queue.take(live), 7);
  EXPECT_TRUE(put.get());

  auto closed = std::async(std::launch::async, [&] { return queue.take(live); });
  queue.close();
  EXPECT_EQ(closed.get(), std::nullopt);
  EXPECT_EQ(queue.take(live), std::nullopt);
}

// offer() lets the hand-out start a worker only when none is free.
TEST(HandOff, OfferHandsOverOnlyToATakerAlreadyWaiting) {
  HandOff<int> queue;
  const Cancel cancel = Cancel::background().withCancel();
  int item = 1;
  EXPECT_EQ(queue.offer(item, cancel), HandOff<int>::Offered::NoTaker);
  EXPECT_EQ(item, 1);  // still the caller's

  auto taker = std::async(std::launch::async, [&] { return queue.take(cancel); });
  // The taker's thread may not be waiting yet. A NoTaker answer leaves the item intact, so it can
  // be offered again.
  while (queue.offer(item, cancel) == HandOff<int>::Offered::NoTaker) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(taker.get(), 1);

  cancel.cancel();
  int late = 2;
  // Ended differs from NoTaker, so a caller can tell that a new taker would not help.
  EXPECT_EQ(queue.offer(late, cancel), HandOff<int>::Offered::Ended);
}

TEST(ErrorBox, KeepsOnlyTheFirstFailure) {
  ErrorBox box;
  EXPECT_FALSE(box.get());
  std::atomic<int> accepted{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        if (box.offer(Error(ErrorKind::Process, "worker " + std::to_string(t)))) {
          ++accepted;
        }
      });
    }
  }
  EXPECT_EQ(accepted.load(), 1);
  // Which worker wins is not fixed, so its text is kept and compared after the late offer.
  const std::optional<Error> first = box.get();
  ASSERT_TRUE(first);
  EXPECT_FALSE(box.offer(Error(ErrorKind::Other, "late")));
  EXPECT_EQ(box.get()->text(), first->text());
}

}  // namespace
}  // namespace corvane
