// The parts of process.h that are the same on every platform: the state
// machine of a child (running, ended, released) that decides when its group
// may be ended and when its id is given up, how an exit is worded, and
// running a child to its end with its output captured. The platform files
// start the child and end its group (process_backend.h).
#include "platform/process.h"

#include <array>
#include <mutex>

#include "platform/process_backend.h"
#include "util/format.h"

namespace corvane::platform {

namespace {

// Lower-case names of the signals a child commonly dies of. The numbers are the
// same on every POSIX system; a platform without signals reports its own kill
// as 9, so a killed child reads "signal: killed" everywhere.
const char* signalName(int sig) {
  switch (sig) {
    case 1:
      return "hangup";
    case 2:
      return "interrupt";
    case 3:
      return "quit";
    case 4:
      return "illegal instruction";
    case 6:
      return "aborted";
    case 8:
      return "floating point exception";
    case 9:
      return "killed";
    case 11:
      return "segmentation fault";
    case 13:
      return "broken pipe";
    case 15:
      return "terminated";
    default:
      return nullptr;
  }
}

}  // namespace

Error exitError(const ExitInfo& info) {
  if (info.how == ExitInfo::How::Exited) {
    return errorf(ErrorKind::Process, "exit status %d", info.code);
  }
  if (const char* name = signalName(info.code)) {
    return errorf(ErrorKind::Process, "signal: %s", name);
  }
  return errorf(ErrorKind::Process, "signal: %d", info.code);
}

struct Child::Impl final : detail::ExitListener {
  struct KillOnEnd {
    Impl* impl;
    void operator()() const noexcept { impl->kill(true); }
  };

  ~Impl() {
    // Unregister first: a handle ending now may be inside the callback, and
    // the reset waits for it to return.
    onEnd.reset();
    if (backend) {
      kill(false);
      (void)wait();
    }
    output.reset();
    errors.reset();
    backend.reset();
  }

  void kill(bool byHandle) {
    std::lock_guard lock(stateMutex);
    if (state == State::Released) {
      return;  // a released id may already belong to another process
    }
    killedByHandle = killedByHandle || byHandle;
    if (state == State::Running && !killSent) {
      backend->endGroup();
      killSent = true;
    }
  }

  void childExited() override {
    std::lock_guard lock(stateMutex);
    noteExit();
  }

  bool checkExited() override {
    std::lock_guard lock(stateMutex);
    if (state == State::Running && backend->hasExited()) {
      noteExit();
    }
    return state != State::Running;
  }

  ExitInfo wait() {
    // One waiter at a time, so nobody waits on an id another waiter has just
    // released (and the system may have handed out again).
    std::lock_guard waitLock(waitMutex);
    {
      std::lock_guard lock(stateMutex);
      if (state == State::Released) {
        return info;
      }
    }
    backend->awaitExit();
    std::lock_guard lock(stateMutex);
    noteExit();
    info = backend->release(killSent);
    info.killedByHandle =
        killedByHandle && info.how == ExitInfo::How::Killed && info.code == kKillSignal;
    state = State::Released;
    return info;
  }

  // Under stateMutex. The child has ended but its id still names it (an
  // unreaped zombie, an open process handle), so what is left of its group
  // can be ended without any risk of reaching a stranger.
  void noteExit() {
    if (state != State::Running) {
      return;
    }
    state = State::Exited;
    backend->endGroup();
  }

  // The signal a kill of ours ends a child with; a platform without signals
  // reports its kill as this number too.
  static constexpr int kKillSignal = 9;
  enum class State { Running, Exited, Released };

  std::unique_ptr<detail::ChildBackend> backend;
  std::unique_ptr<ReadPipe> output;
  std::unique_ptr<ReadPipe> errors;

  std::mutex waitMutex;
  // Guards the fields below, and every call of the backend but awaitExit.
  std::mutex stateMutex;
  State state = State::Running;
  bool killSent = false;
  bool killedByHandle = false;
  ExitInfo info;

  // Last member, so it is gone before anything it touches.
  std::optional<std::stop_callback<KillOnEnd>> onEnd;
};

Result<Child> Child::start(const Cancel& cancel, const ProcessSpec& spec) {
  TRY(cancel.status());
  // Allocated before the start, so nothing can fail between starting the
  // child and owning it.
  auto impl = std::make_unique<Impl>();
  {
    // A watcher may report the child's end before the parts are in place:
    // it waits for the lock.
    std::lock_guard lock(impl->stateMutex);
    detail::Started started = TRY(detail::startChild(spec, *impl));
    impl->backend = std::move(started.backend);
    impl->output = std::move(started.output);
    impl->errors = std::move(started.errors);
  }
  // A handle that ended since the check above runs the callback right here.
  impl->onEnd.emplace(cancel.token(), Impl::KillOnEnd{impl.get()});
  return Child(std::move(impl));
}

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

ReadPipe& Child::output() { return *impl_->output; }
ReadPipe& Child::errors() { return *impl_->errors; }
void Child::kill() { impl_->kill(false); }
ExitInfo Child::wait() { return impl_->wait(); }

Finished readToEnd(Process& process, const OutputSink& sink) {
  Finished out;
  // A pipe holds 64 KiB on Linux; reading that much at a time empties it in
  // one call.
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    Result<std::size_t> n = process.output().read(buffer.data(), buffer.size());
    Status taken =
        n ? (*n == 0 ? ok() : sink(std::string_view(buffer.data(), *n))) : Status(fail(n.error()));
    if (!taken) {
      process.kill();
      out.exit = process.wait();
      out.status = std::move(taken);
      return out;
    }
    if (*n == 0) {
      break;
    }
  }
  out.exit = process.wait();
  if (!out.exit->success()) {
    out.status = fail(exitError(*out.exit));
  }
  return out;
}

Finished runStreaming(const Cancel& cancel, const std::string& program,
                      const std::vector<std::string>& args, const OutputSink& sink) {
  Result<Child> child = Child::start(cancel, {.program = program, .args = args});
  if (!child) {
    Finished out;
    out.status = fail(child.error());
    return out;
  }
  return readToEnd(*child, sink);
}

Captured runCaptured(const Cancel& cancel, const std::string& program,
                     const std::vector<std::string>& args) {
  Captured out;
  Finished f = runStreaming(cancel, program, args, [&out](std::string_view piece) {
    out.output += piece;
    return ok();
  });
  out.status = std::move(f.status);
  out.exit = f.exit;
  return out;
}

}  // namespace corvane::platform
