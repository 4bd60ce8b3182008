// POSIX side of pty.h: posix_openpt, a child in a session of its own with the
// terminal's other end as its standard error, and one thread of poll(2).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "pty.h"

namespace corvane::testing {

// Sets up the terminal pair and an output pipe, forks the program onto them, then collects both
// streams in a single poll loop until each has ended. Polling them together keeps the child from
// blocking on one full stream while the other is being read. The child is reaped only after the
// loop. A failure during setup returns the default result, with status -1 and empty texts.
OnTerminal runOnTerminal(const std::string& program, const std::vector<std::string>& args,
                         int columns, std::chrono::milliseconds limit) {
  OnTerminal result;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    return result;
  }
  const char* name = ::ptsname(master);
  const int slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  int out[2];
  if (slave < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(master);
    return result;
  }
  // Mode and size are set before the fork, so the program's first write and first size query
  // already see them.
  struct termios raw {};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  ::ioctl(master, TIOCSWINSZ, &size);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Copies made by dup2 lack the close-on-exec flag, so they survive execv while the terminal
    // and pipe originals close.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out[1], 1);
    ::dup2(slave, 2);
    ::setenv("TERM", "xterm", 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With a limit of 500 ms and a silent child, poll returns 0 after about 500 ms and the next
    // pass kills here, once.
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    const int n = ::poll(fds, 2, killed ? 1000 : static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // After the kill, a second without data ends the loop, even if another process still holds a
    // stream open.
    if (n <= 0 && killed) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without POLLIN must be read too, since only read reports the end. Entries set to
      // -1 are ignored by poll.
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? result.screen : result.output).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // EIO on the terminal once the last holder of its other end closed it.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(master);
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A failed execv shows up as 127.
  result.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace corvane::testing
