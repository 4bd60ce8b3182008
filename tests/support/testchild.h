#pragma once
// Finding the test child from a test, and setting the variables that drive it
// for the length of one test.

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::testing {

/// The built corvane_testchild: $CORVANE_TESTCHILD when set, else the path the
/// build gave the test binary.
inline std::string testChildPath() {
  if (const char* env = std::getenv("CORVANE_TESTCHILD"); env != nullptr && *env != '\0') {
    return env;
  }
#ifdef CORVANE_TESTCHILD_PATH
  return CORVANE_TESTCHILD_PATH;
#else
  return "corvane_testchild";
#endif
}

/// Sets an environment variable and restores its old value when it goes.
/// Set it before starting threads: the environment is not thread safe.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      old_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace corvane::testing
