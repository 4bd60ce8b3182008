#pragma once
// Points the system's temporary directory ($TMPDIR) at a directory of the
// test's own, and restores the variable exactly afterwards, unset included
// (an empty TMPDIR is not the same as none to every library). POSIX only.

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::testing {

class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) {
      old_ = old;
    }
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace corvane::testing
