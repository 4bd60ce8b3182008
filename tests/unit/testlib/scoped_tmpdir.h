#pragma once
// Points the system's temporary directory at a directory of the test's own
// ($TMPDIR; %TMP% on Windows, which GetTempPath reads first), and restores the
// variable exactly afterwards, unset included (an empty TMPDIR is not the same
// as none to every library).

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::testing {

class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    if (const char* old = std::getenv(kName)) {
      old_ = old;
    }
    set(dir.c_str());
  }
  ~ScopedTmpdir() { set(old_ ? old_->c_str() : nullptr); }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
#ifdef _WIN32
  static constexpr const char* kName = "TMP";
  // An empty value removes the variable.
  static void set(const char* value) { ::_putenv_s(kName, value != nullptr ? value : ""); }
#else
  static constexpr const char* kName = "TMPDIR";
  static void set(const char* value) {
    if (value != nullptr) {
      ::setenv(kName, value, 1);
    } else {
      ::unsetenv(kName);
    }
  }
#endif

  std::optional<std::string> old_;
};

}  // namespace corvane::testing
