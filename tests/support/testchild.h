#pragma once
// Finding the test child from a test, and setting the variables that drive it
// for the length of one test.

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

/// Sets an environment variable and restores its old value when it goes; a
/// variable that was unset is left empty, which the test child treats as unset.
/// Set it before starting threads: the environment is not thread safe.
/// putenv is the one call both C libraries have; some keep the string itself,
/// so each entry is kept for the life of the process.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
      old_ = old;
    }
    put(value);
  }
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void put(const std::string& value) const {
    // Reachable from a static, so leak checkers do not count them.
    static auto* kept = new std::vector<std::unique_ptr<char[]>>();
    const std::string text = name_ + "=" + value;
    auto entry = std::make_unique<char[]>(text.size() + 1);
    text.copy(entry.get(), text.size());
    ::putenv(entry.get());
    kept->push_back(std::move(entry));
  }

  std::string name_;
  std::string old_;
};

}  // namespace corvane::testing
