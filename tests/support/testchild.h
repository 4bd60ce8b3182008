#pragma once
// Finding the test child from a test, and setting the variables that drive it
// for the length of one test.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fstream>
#include <sstream>
#endif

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

/// Whether the process still runs (a zombie does not).
inline bool processRunning(long pid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) {
    return false;
  }
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
#else
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    return false;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
#endif
}

/// Whether the process has ended within the time a kill takes to arrive.
inline bool processEnds(long pid, std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (processRunning(pid)) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// The pid a "spawn:" or "spawn-wait:" action wrote into an output, or -1.
inline long spawnedPid(const std::string& output) {
  const std::size_t at = output.find("spawned ");
  return at == std::string::npos ? -1 : std::stol(output.substr(at + 8));
}

}  // namespace corvane::testing
