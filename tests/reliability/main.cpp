// The reliability tests' main: before any test the harness sets up how it
// finds the processes corvane leaves behind (a child subreaper on POSIX).
// Started with one of the helper arguments of testProgram() it is a helper
// of the harness's own tests instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

int main(int argc, char** argv) {
  using corvane::reliability::kWrapClientVariable;
  using corvane::reliability::kWrapLeaveVariable;
  if (const char* wrapped = std::getenv(kWrapClientVariable);
      wrapped != nullptr && *wrapped != '\0') {
    std::vector<std::string> command = {wrapped};
    command.insert(command.end(), argv + 1, argv + argc);
    if (const char* log = std::getenv(corvane::reliability::kWrapLogVariable);
        log != nullptr && *log != '\0') {
      // A file per call, so that calls running at once never share one.
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      std::ofstream out(std::string(log) + "/" + std::to_string(std::random_device{}()) + "-" +
                        std::to_string(now) + ".txt");
      for (int i = 1; i < argc; ++i) {
        out << (i > 1 ? " " : "") << argv[i];
      }
    }
    const char* leave = std::getenv(kWrapLeaveVariable);
    const bool wait =
        leave == nullptr || std::find(command.begin(), command.end(), leave) == command.end();
    return corvane::reliability::wrapClient(command, wait);
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--sleep-ms") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--ignore-sigchld") {
    return corvane::reliability::execIgnoringSigchld(
        std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc >= 4 && std::string_view(argv[1]) == "--ignore-signal") {
    return corvane::reliability::execIgnoringSignal(
        std::stoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--with-terminal") {
    return corvane::reliability::execWithTerminal(std::vector<std::string>(argv + 2, argv + argc));
  }
  if (argc >= 3 && std::string_view(argv[1]) == "--leave-running") {
    return corvane::reliability::startWithoutWaiting(
        std::vector<std::string>(argv + 2, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (!corvane::reliability::watchLeftovers()) {
    return 1;
  }
  return RUN_ALL_TESTS();
}
