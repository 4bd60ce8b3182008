// dvsim: plays the versioning client for a simulated server (see README.md).
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dvsim/os.h"
#include "dvsim/output.h"
#include "dvsim/run.h"
#include "platform/console.h"

namespace {

// DVSIM_NOW (seconds since 1970, a fraction allowed) fixes the clock, so
// tests can let time pass without waiting.
std::int64_t now() {
  if (const char* fixed = std::getenv("DVSIM_NOW"); fixed != nullptr && *fixed != '\0') {
    std::int64_t ns = 0;
    std::int64_t scale = 0;
    for (const char* p = fixed; *p != '\0'; ++p) {
      if (*p == '.') {
        scale = 1'000'000'000;
        ns *= scale;
        continue;
      }
      if (*p < '0' || *p > '9') {
        break;
      }
      if (scale == 0) {
        ns = ns * 10 + (*p - '0');
      } else if (scale > 1) {
        scale /= 10;
        ns += (*p - '0') * scale;
      }
    }
    return scale == 0 ? ns * 1'000'000'000 : ns;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  dvsim::Runtime runtime{
      .now = now,
      .sleep = [](std::int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); },
      .die = [] { dvsim::os::killSelf(); },
      .hang =
          [] {
            for (;;) {
              std::this_thread::sleep_for(std::chrono::hours(1));
            }
          },
      .getenv =
          [](const char* name) {
            const char* v = std::getenv(name);
            return std::string(v != nullptr ? v : "");
          },
  };
  dvsim::StandardSink sink;
  // As UTF-8 whatever the platform: on Windows from the UTF-16 command line,
  // not through the ANSI code page that argv went through.
  const std::vector<std::string> args = corvane::platform::processArguments(argc, argv);
  const int code = dvsim::run(args, sink, runtime);
  sink.flush();
  return code;
}
