// POSIX side of process.h: posix_spawn into a new session, pipes read with
// poll(2) beside a pidfd that tells of the child's end, waitid/waitpid and
// kill(2) of the whole process group. Only descriptor, signal and spawn
// handling lives here; the state machine, wording and the capture loop are in
// process.cpp.
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix_fd.h"
#include "platform/process_backend.h"
#include "util/format.h"

extern char** environ;

namespace corvane::platform {

namespace {

using posix::Fd;
using SteadyTime = std::chrono::steady_clock::time_point;

// Without a pidfd (a kernel older than 5.3) a reader looks this often whether
// the child has ended.
constexpr std::chrono::milliseconds kExitCheck{100};

// A descriptor that becomes readable when the process ends, or none where the
// kernel has no such thing. The child is ours and unreaped, so its pid cannot
// name another process here.
Fd openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    return Fd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return Fd();
}

/// What both pipes of a child share: how to learn of its end.
struct ExitWatch {
  detail::ExitListener& listener;
  Fd pidfd;
};

int pollTimeout(std::optional<SteadyTime> until) {
  if (!until) {
    return -1;
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

class FdReadPipe final : public ReadPipe {
 public:
  FdReadPipe() = default;
  FdReadPipe(Fd fd, const std::string& program, ExitWatch* watch)
      : fd_(std::move(fd)), program_(program), watch_(watch) {}

  Result<std::size_t> read(char* buffer, std::size_t n) override {
    if (!fd_ || ended_) {
      return 0;
    }
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (drainUntil_ && owed_ == 0 && now >= *drainUntil_) {
        // The child has ended, what it wrote is read and its group is gone:
        // whatever still holds the pipe left the group, and is not waited for.
        ended_ = true;
        return 0;
      }
      if (!drainUntil_ && !watch_->pidfd && now >= nextCheck_) {
        nextCheck_ = now + kExitCheck;
        if (watch_->listener.checkExited()) {
          TRY(noticeEnd());
        }
      }
      const bool watching = !drainUntil_ && watch_->pidfd;
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {watch_->pidfd.get(), POLLIN, 0}};
      const int rc = ::poll(fds, watching ? 2 : 1,
                            pollTimeout(drainUntil_     ? drainUntil_
                                        : watch_->pidfd ? std::nullopt
                                                        : std::optional(nextCheck_)));
      if (rc < 0 && errno != EINTR) {
        return fail(errorf(ErrorKind::Io, "read output of %s: %s", program_, std::strerror(errno)));
      }
      if (rc == 0 && drainUntil_ && owed_ > 0) {
        // What was owed is no longer in the pipe: nobody but us reads it, so
        // nothing more of the child's can come.
        owed_ = 0;
      }
      if (watching && fds[1].revents != 0) {
        // What is left of the child's group is ended now, so the end of the
        // stream follows soon, unless something outside the group holds the
        // pipe.
        watch_->listener.childExited();
        TRY(noticeEnd());
      }
      if (rc > 0 && fds[0].revents != 0) {
        const ssize_t got = ::read(fd_.get(), buffer, n);
        if (got > 0) {
          owed_ -= std::min(owed_, static_cast<std::size_t>(got));
          return static_cast<std::size_t>(got);
        }
        if (got == 0) {
          ended_ = true;
          return 0;
        }
        if (errno != EINTR && errno != EAGAIN) {
          return fail(
              errorf(ErrorKind::Io, "read output of %s: %s", program_, std::strerror(errno)));
        }
      }
    }
  }

 private:
  // The child has ended: everything it wrote is in the pipe now, in front of
  // whatever a stray holder of the pipe writes later. That much is read
  // however long the reader takes between reads; after it, the stream ends
  // kDrainBound after this moment.
  Status noticeEnd() {
    drainUntil_ = std::chrono::steady_clock::now() + kDrainBound;
    int queued = 0;
    if (::ioctl(fd_.get(), FIONREAD, &queued) != 0) {
      return fail(errorf(ErrorKind::Io, "read output of %s: %s", program_, std::strerror(errno)));
    }
    owed_ = queued > 0 ? static_cast<std::size_t>(queued) : 0;
    return ok();
  }

  Fd fd_;
  std::string program_;
  ExitWatch* watch_ = nullptr;
  bool ended_ = false;
  std::optional<SteadyTime> drainUntil_;
  // Bytes of the child's own output still in the pipe once its end was noticed.
  std::size_t owed_ = 0;
  SteadyTime nextCheck_{};
};

// Both ends close-on-exec from the start, so a child started concurrently by
// another thread never inherits them (an inherited write end would keep our
// reader from ever seeing EOF). The ends are also kept off 0..2: the child's
// dup2 onto a standard stream must make a new descriptor, which drops the
// close-on-exec flag, and dup2 of a descriptor onto itself would keep it.
Status makePipe(const std::string& program, Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return fail(errorf(ErrorKind::Process, "start %q: pipe: %s", program, std::strerror(errno)));
  }
  for (int& fd : fds) {
    if (fd <= 2) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      const int err = errno;
      ::close(fd);
      fd = moved;
      if (moved < 0) {
        ::close(fds[0] == fd ? fds[1] : fds[0]);
        return fail(errorf(ErrorKind::Process, "start %q: pipe: %s", program, std::strerror(err)));
      }
    }
  }
  readEnd = Fd(fds[0]);
  writeEnd = Fd(fds[1]);
  return ok();
}

Error startError(const std::string& program, bool searched, int err) {
  if (err == ENOENT && searched) {
    return errorf(ErrorKind::NotFound, "start %q: executable file not found on the search path",
                  program);
  }
  return errorf(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Process, "start %q: %s", program,
                std::strerror(err));
}

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// The child leads a session of its own, so its process group id is its pid.
class PosixChild final : public detail::ChildBackend {
 public:
  PosixChild(detail::ExitListener& listener) : watch_{.listener = listener, .pidfd = Fd()} {}

  void started(pid_t pid) {
    pid_ = pid;
    watch_.pidfd = openPidFd(pid);
  }
  ExitWatch* watch() { return &watch_; }

  void endGroup() override { ::kill(-pid_, SIGKILL); }

  bool hasExited() override {
    siginfo_t si{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           si.si_pid != 0;
  }

  void awaitExit() override {
    // Waits for the end without reaping: until release() the pid (and so the
    // group id) stays ours, and ending the group is harmless.
    siginfo_t si{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
  }

  ExitInfo release(bool killSent) override {
    (void)killSent;  // the status tells a kill by its signal
    int raw = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid_, &raw, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) {
      // Reaped behind our back (a stray waitpid(-1)): the status is lost.
      return {.how = ExitInfo::How::Exited, .code = -1};
    }
    if (WIFSIGNALED(raw)) {
      return {.how = ExitInfo::How::Killed, .code = WTERMSIG(raw)};
    }
    return {.how = ExitInfo::How::Exited, .code = WEXITSTATUS(raw)};
  }

 private:
  pid_t pid_ = -1;
  ExitWatch watch_;
};

}  // namespace

void detail::startWithoutJobs(bool /*on*/) {}

Result<detail::Started> detail::startChild(const ProcessSpec& spec, ExitListener& listener) {
  const std::string& program = spec.program;
  const bool separate = spec.output == OutputMode::Separate;

  Fd outRead, outWrite, errRead, errWrite;
  TRY(makePipe(program, outRead, outWrite));
  if (separate) {
    TRY(makePipe(program, errRead, errWrite));
  }

  SpawnSetup setup;
  ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), 1);
  ::posix_spawn_file_actions_adddup2(&setup.actions, separate ? errWrite.get() : outWrite.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec (a stream opened by a
  // library, say) must not reach the child either.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  // A child starts with no signal blocked and every signal at its default,
  // whatever this process blocks, catches or ignores (it blocks the
  // interrupts for its signal thread and ignores SIGPIPE). A session of its
  // own gives it a process group to be ended by, and no controlling
  // terminal: a keyboard interrupt reaches corvane alone, and a client that
  // opens /dev/tty to prompt fails instead of waiting.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &all);
  ::posix_spawnattr_setflags(&setup.attr,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  // Allocated before the spawn, so nothing can fail between starting the
  // child and owning it.
  auto backend = std::make_unique<PosixChild>(listener);
  auto output = std::make_unique<FdReadPipe>();
  auto errors = std::make_unique<FdReadPipe>();
  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : spec.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  // A name without a slash is looked up on PATH, a path is used as it is.
  // glibc spawns with a vfork-like clone, so the cost does not grow with our
  // own memory, and reports a failed exec as the return value.
  const bool searched = program.find('/') == std::string::npos;
  pid_t pid = -1;
  const int rc =
      searched
          ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
          : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) {
    return fail(startError(program, searched, rc));
  }
  // Our copies of the write ends go now, so EOF arrives when the child's go.
  outWrite.reset();
  errWrite.reset();

  backend->started(pid);
  *output = FdReadPipe(std::move(outRead), program, backend->watch());
  *errors = FdReadPipe(std::move(errRead), program, backend->watch());
  return Started{
      .backend = std::move(backend), .output = std::move(output), .errors = std::move(errors)};
}

}  // namespace corvane::platform
