// Test-only child processes for dvsim's process-level tests on Windows:
// corvane's own Child with two pipes and a reader thread for each, a
// deadline handle that kills the child when the test's timeout passes, and
// the extra variables set in this process's environment while the child
// starts, which it inherits.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "platform/process.h"
#include "platform/win32_text.h"

namespace dvsim::testing {

namespace {

using corvane::Cancel;
using corvane::platform::Child;
using corvane::platform::ExitInfo;
using corvane::platform::ReadPipe;
using corvane::platform::win32::widen;

// The code dvsim's killSelf gives TerminateProcess.
constexpr int kKilledSelfCode = 9;

std::string drain(ReadPipe& pipe) {
  std::string out;
  char buffer[65536];
  for (;;) {
    corvane::Result<std::size_t> n = pipe.read(buffer, sizeof buffer);
    if (!n || *n == 0) {
      return out;
    }
    out.append(buffer, *n);
  }
}

// Sets NAME=VALUE entries for the guard's lifetime, restoring what was there.
class ScopedVariables {
 public:
  explicit ScopedVariables(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
      const std::size_t eq = e.find('=');
      const std::wstring name = widen(e.substr(0, eq));
      std::optional<std::wstring> old;
      if (const DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0); n > 0) {
        std::wstring value(n, L'\0');
        value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), n));
        old = value;
      }
      saved_.emplace_back(name, old);
      ::SetEnvironmentVariableW(name.c_str(), widen(e.substr(eq + 1)).c_str());
    }
  }
  ~ScopedVariables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      ::SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
  }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

std::mutex environmentMutex;

}  // namespace

ChildOutcome runChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      int timeoutMs) {
  ChildOutcome o;
  const char* bin = std::getenv("DVSIM_BIN");
  if (bin == nullptr) {
    ADD_FAILURE() << "DVSIM_BIN is not set";
    return o;
  }
  const Cancel deadline = Cancel::background().withTimeout(std::chrono::milliseconds(timeoutMs));
  corvane::Result<Child> child = [&] {
    // One start at a time while variables are changed, so no other child
    // sees them.
    std::lock_guard lock(environmentMutex);
    const ScopedVariables variables(env);
    return Child::start(
        deadline,
        {.program = bin, .args = args, .output = corvane::platform::OutputMode::Separate});
  }();
  if (!child) {
    ADD_FAILURE() << child.error().text();
    return o;
  }
  {
    std::jthread errors([&] { o.err = drain(child->errors()); });
    o.out = drain(child->output());
  }
  const ExitInfo info = child->wait();
  o.timedOut = info.killedByHandle && deadline.deadlinePassed();
  if (info.how == ExitInfo::How::Exited) {
    o.exited = true;
    o.status = info.code;
  } else {
    o.signal = info.code;
  }
  return o;
}

bool endedByKill(const ChildOutcome& o) {
  return o.timedOut || (o.exited && o.status == kKilledSelfCode);
}

}  // namespace dvsim::testing
