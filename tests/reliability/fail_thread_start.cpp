// A library to preload into corvane: pthread_create fails with EAGAIN, as at
// a process or memory limit, on the N-th call (CORVANE_FAIL_THREAD_START_AT)
// and creates the file CORVANE_FAIL_THREAD_START_MARK when it does. It takes
// the variables and LD_PRELOAD out of the environment at load, so the
// programs corvane starts run as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Plain storage only: the constructor below may run before any C++ object
// of this library is constructed.
int failAt = 0;
char mark[4096] = {};
std::atomic<int> calls{0};

__attribute__((constructor)) void takeSettings() {
  if (const char* at = std::getenv("CORVANE_FAIL_THREAD_START_AT")) {
    failAt = std::atoi(at);
  }
  if (const char* m = std::getenv("CORVANE_FAIL_THREAD_START_MARK")) {
    std::strncpy(mark, m, sizeof mark - 1);
  }
  ::unsetenv("CORVANE_FAIL_THREAD_START_AT");
  ::unsetenv("CORVANE_FAIL_THREAD_START_MARK");
  ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (++calls == failAt) {
    if (mark[0] != '\0') {
      ::close(::open(mark, O_WRONLY | O_CREAT, 0600));
    }
    return EAGAIN;
  }
  return real(thread, attr, start, arg);
}
