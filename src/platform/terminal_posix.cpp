// POSIX side of terminal.h: isatty(3), TERM and the TIOCGWINSZ ioctl.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/terminal.h"

namespace corvane::platform {

bool standardErrorIsTerminal() {
  if (::isatty(STDERR_FILENO) != 1) {
    return false;
  }
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

int standardErrorColumns() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

std::string eraseLineText(int /*columns*/) { return "\r\x1b[K"; }

}  // namespace corvane::platform
