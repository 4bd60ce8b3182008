// POSIX side of console.h: arguments arrive as bytes, streams are file descriptors.
#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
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
  static FdWriter out(STDOUT_FILENO);
  return out;
}

Writer& standardError() {
  static FdWriter err(STDERR_FILENO);
  return err;
}

}  // namespace corvane::platform
