#include "platform/worker_pool.h"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace corvane {

namespace {

// Nothing may leave a thread's function: an exception there ends the process.
void runGuarded(WorkerPool& pool, const std::function<Status()>& work) noexcept {
  try {
    if (Status done = work(); !done) {
      pool.fail(std::move(done).error());
    }
  } catch (const std::bad_alloc&) {
    pool.fail(outOfMemory());
  } catch (const std::exception& e) {
    pool.fail(Error(ErrorKind::Other, e.what()));
  }
}

}  // namespace

WorkerPool::WorkerPool(const Cancel& parent) : scope_(parent.withCancel()) {}

WorkerPool::~WorkerPool() {
  scope_.cancel();
  join();
}

Status WorkerPool::start(std::function<Status()> work) {
  try {
    // emplace_back leaves the vector as it was when the thread cannot start.
    threads_.emplace_back([this, work = std::move(work)] { runGuarded(*this, work); });
  } catch (const std::system_error& e) {
    return corvane::fail(Error(ErrorKind::Resource, e.what()));
  } catch (const std::bad_alloc&) {
    return corvane::fail(outOfMemory());
  }
  return ok();
}

void WorkerPool::fail(Error e) {
  if (first_.offer(std::move(e))) {
    scope_.cancel();
  }
}

void WorkerPool::join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) {
      t.join();
    }
  }
}

}  // namespace corvane
