// POSIX side of process.h: posix_spawn, pipes, waitid/waitpid and kill(2).
// Only descriptor, signal and spawn handling lives here; wording and the
// capture loop are in process.cpp.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/format.h"

extern char** environ;

namespace corvane::platform {

namespace {

// An owned descriptor. close(2) is not retried on EINTR: on Linux the
// descriptor is gone either way.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

class FdReadPipe final : public ReadPipe {
 public:
  FdReadPipe() = default;
  FdReadPipe(Fd fd, const std::string& program) : fd_(std::move(fd)), program_(program) {}

  Result<std::size_t> read(char* buffer, std::size_t n) override {
    if (!fd_) {
      return 0;
    }
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, n);
      if (got >= 0) {
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) {
        return fail(errorf(ErrorKind::Io, "read output of %s: %s", program_, std::strerror(errno)));
      }
    }
  }

 private:
  Fd fd_;
  std::string program_;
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

}  // namespace

struct Child::Impl {
  struct KillOnEnd {
    Impl* impl;
    void operator()() const noexcept { impl->killNow(true); }
  };

  ~Impl() {
    // Unregister first: a handle ending now may be inside the callback, and
    // the reset waits for it to return.
    onEnd.reset();
    killNow(false);
    (void)waitForExit();
  }

  void killNow(bool byHandle) {
    std::lock_guard lock(stateMutex);
    if (reaped || pid <= 0) {
      return;  // a reaped pid may already belong to another process
    }
    killedByHandle = killedByHandle || byHandle;
    if (!killSent) {
      ::kill(pid, SIGKILL);
      killSent = true;
    }
  }

  ExitInfo waitForExit() {
    // One waiter at a time, so nobody calls waitid on a pid another waiter
    // has just reaped (and the system may have handed out again).
    std::lock_guard waitLock(waitMutex);
    {
      std::lock_guard lock(stateMutex);
      if (reaped || pid <= 0) {
        return info;
      }
    }
    // Wait for the end without reaping: until the reap below, under
    // stateMutex, the pid stays ours and a concurrent kill() is harmless.
    siginfo_t si{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(stateMutex);
    int raw = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid, &raw, 0);
    } while (got < 0 && errno == EINTR);
    reaped = true;
    if (got != pid) {
      // Reaped behind our back (SIGCHLD ignored, or a stray waitpid(-1)):
      // the status is lost.
      info = {.how = ExitInfo::How::Exited, .code = -1};
    } else if (WIFSIGNALED(raw)) {
      info = {.how = ExitInfo::How::Killed, .code = WTERMSIG(raw)};
      info.killedByHandle = killedByHandle && info.code == SIGKILL;
    } else {
      info = {.how = ExitInfo::How::Exited, .code = WEXITSTATUS(raw)};
    }
    return info;
  }

  pid_t pid = -1;
  FdReadPipe output;
  FdReadPipe errors;

  std::mutex waitMutex;
  // Guards the fields below; kill(2) is sent only under it and only before
  // the reap, so it can never reach a pid that was reused.
  std::mutex stateMutex;
  bool reaped = false;
  bool killSent = false;
  bool killedByHandle = false;
  ExitInfo info;

  // Last member, so it is gone before anything it touches.
  std::optional<std::stop_callback<KillOnEnd>> onEnd;
};

Result<Child> Child::start(const Cancel& cancel, const ProcessSpec& spec) {
  TRY(cancel.status());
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
  ::posix_spawn_file_actions_adddup2(&setup.actions, separate ? errWrite.get() : outWrite.get(),
                                     2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened elsewhere without close-on-exec (a stream opened by a
  // library, say) must not reach the child either.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  // A child starts with no signals blocked and SIGPIPE at its default, whatever
  // this process does with them.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Allocated before the spawn, so nothing can fail between starting the
  // child and owning it.
  auto impl = std::make_unique<Impl>();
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
  const int rc = searched ? ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr,
                                           argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr,
                                          argv.data(), environ);
  if (rc != 0) {
    return fail(startError(program, searched, rc));
  }
  // Our copies of the write ends go now, so EOF arrives when the child's go.
  outWrite.reset();
  errWrite.reset();

  impl->pid = pid;
  impl->output = FdReadPipe(std::move(outRead), program);
  impl->errors = FdReadPipe(std::move(errRead), program);
  // A handle that ended since the check above runs the callback right here.
  impl->onEnd.emplace(cancel.token(), Impl::KillOnEnd{impl.get()});
  return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

ReadPipe& Child::output() { return impl_->output; }
ReadPipe& Child::errors() { return impl_->errors; }
void Child::kill() { impl_->killNow(false); }
ExitInfo Child::wait() { return impl_->waitForExit(); }

}  // namespace corvane::platform
