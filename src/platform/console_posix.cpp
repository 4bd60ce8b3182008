// POSIX side of console.h: arguments arrive as bytes, streams are file descriptors.
#include "platform/console.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/stop.h"
#include "util/format.h"

namespace corvane::platform {

namespace {

// A write that fails (a closed pipe: SIGPIPE is ignored, so it reads EPIPE)
// stops the run; the rest of the text is dropped.
class FdWriter final : public Writer {
 public:
  FdWriter(int fd, const char* name) : fd_(fd), name_(name) {}
  void write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        const char* reason = n < 0 ? std::strerror(errno) : "nothing written";
        streamFailed(errorf(ErrorKind::Io, "write %s: %s", name_, reason));
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  const char* name_;
};

}  // namespace

void openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number is this one, as the lower ones are open.
      (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
}

std::vector<std::string> processArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

Writer& standardOutput() {
  static FdWriter out(STDOUT_FILENO, "standard output");
  return out;
}

Writer& standardError() {
  static FdWriter err(STDERR_FILENO, "standard error");
  return err;
}

}  // namespace corvane::platform
