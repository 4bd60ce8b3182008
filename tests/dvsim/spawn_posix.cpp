// Test-only child processes for dvsim's process-level tests: fork, exec,
// two pipes drained with poll, and a kill when the test's timeout passes.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace dvsim::testing {

// Runs the program named by DVSIM_BIN with fork and execve, and gathers its two output streams
// until both pipes reach end of file. At the deadline it sends SIGKILL and keeps draining, so
// output written before the kill is kept. The parent must close its write ends after the fork, or
// end of file would never come. A failed setup records a test failure and returns a default
// outcome.
ChildOutcome runChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      int timeoutMs) {
  ChildOutcome o;
  const char* bin = std::getenv("DVSIM_BIN");
  if (bin == nullptr) {
    ADD_FAILURE() << "DVSIM_BIN is not set";
    return o;
  }
  // Close-on-exec matters because tests call this from several threads: a child forked meanwhile
  // would otherwise keep these write ends open and delay end of file.
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return o;
  }
  // Everything the child needs is built before fork: other test threads may
  // hold allocator locks that the child would never see released.
  std::vector<std::string> argv = {bin};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into argv's strings, so argv must not change from here on.
  std::vector<char*> cargs;
  for (auto& a : argv) {
    cargs.push_back(a.data());
  }
  cargs.push_back(nullptr);
  // The caller's entries come before the inherited ones, so a lookup that takes the first match
  // finds them.
  std::vector<std::string> envStrings(env.begin(), env.end());
  for (char** e = environ; *e != nullptr; ++e) {
    envStrings.emplace_back(*e);
  }
  std::vector<char*> cenv;
  for (auto& e : envStrings) {
    cenv.push_back(e.data());
  }
  cenv.push_back(nullptr);
  const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::dup2(devnull, 0);
    ::execve(bin, cargs.data(), cenv.data());
    ::_exit(127);
  }
  ::close(devnull);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open = 2;
  bool killed = false;
  char buf[65536];
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      o.timedOut = true;
    }
    // At least 1 ms, since a negative timeout would make poll wait without limit.
    const int n = ::poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<long long>(left, 1)));
    if (n < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    o.exited = true;
    o.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
  return o;
}

// Also true for a child killed at its timeout; timedOut tells the two apart.
bool endedByKill(const ChildOutcome& o) { return !o.exited && o.signal == SIGKILL; }

}  // namespace dvsim::testing
