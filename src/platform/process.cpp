// The parts of process.h that are the same on every platform: how an exit is
// worded and running a child to its end with its output captured.
#include "platform/process.h"

#include <array>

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

Captured runCaptured(const Cancel& cancel, const std::string& program,
                     const std::vector<std::string>& args) {
  Captured out;
  Result<Child> child = Child::start(cancel, {.program = program, .args = args});
  if (!child) {
    out.status = fail(child.error());
    return out;
  }
  // A pipe holds 64 KiB on Linux; reading that much at a time empties it in
  // one call.
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    Result<std::size_t> n = child->output().read(buffer.data(), buffer.size());
    if (!n) {
      child->kill();
      out.exit = child->wait();
      out.status = fail(n.error());
      return out;
    }
    if (*n == 0) {
      break;
    }
    out.output.append(buffer.data(), *n);
  }
  out.exit = child->wait();
  if (!out.exit->success()) {
    out.status = fail(exitError(*out.exit));
  }
  return out;
}

}  // namespace corvane::platform
