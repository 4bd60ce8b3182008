/*
 * Pins the exact bytes of a log line through the static formatLine, then runs a Logger with a
 * StringWriter as its sink and a clock that returns a fixed time. The second part covers the level
 * filter and writes from several threads at once.
 */
#include "util/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

// The offset is in seconds, so 7200 prints as +02:00 and moves 10:20 UTC to 12:20; the 999
// nanoseconds must not show up in the line.
const LocalTime kWhen{Timestamp{1740824430, 999}, 7200};

TEST(LogLine, QuotesMessagesThatAreNotBare) {
  EXPECT_EQ(Logger::formatLine(kWhen, LogLevel::Info, "Reached"),
            "time=\"2025-03-01T12:20:30+02:00\" level=info msg=Reached\n");
  EXPECT_EQ(Logger::formatLine(kWhen, LogLevel::Debug, "a-b.c/d@e^f+g_h9"),
            "time=\"2025-03-01T12:20:30+02:00\" level=debug msg=a-b.c/d@e^f+g_h9\n");
  EXPECT_EQ(
      Logger::formatLine(kWhen, LogLevel::Warning, "Ignoring dv dirs diagnostic: x"),
      "time=\"2025-03-01T12:20:30+02:00\" level=warning msg=\"Ignoring dv dirs diagnostic: x\"\n");
  EXPECT_EQ(Logger::formatLine(kWhen, LogLevel::Info, "C:\\in \"q\"\n"),
            "time=\"2025-03-01T12:20:30+02:00\" level=info msg=\"C:\\\\in \\\"q\\\"\\n\"\n");
  // An empty message drops the whole msg field, and a zero offset prints as Z.
  EXPECT_EQ(Logger::formatLine({kWhen.time, 0}, LogLevel::Info, ""),
            "time=\"2025-03-01T10:20:30Z\" level=info\n");
}

TEST(Logger, DropsLinesBelowItsLevelAndKeepsLinesWhole) {
  StringWriter out;
  int clockCalls = 0;
  Logger logger(out, LogLevel::Info, [&] {
    ++clockCalls;
    return kWhen;
  });
  logger.debugf("Running: %s %s", "dv", "pull -lsh");
  EXPECT_EQ(out.text(), "");
  // A dropped line must not even read the clock.
  EXPECT_EQ(clockCalls, 0);

  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) {
        logger.infof("worker %d line %d", t, i);
      }
    });
  }
  // Destroying a jthread joins it, so all 4 * 200 lines are written before the text is read.
  threads.clear();
  const std::string text = out.text();
  std::size_t lines = 0;
  for (std::size_t pos = 0; (pos = text.find('\n', pos)) != std::string::npos; ++pos) {
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
  // With position 0, rfind can match only at the very start of the text.
  EXPECT_EQ(text.rfind("time=", 0), 0u);
}

}  // namespace
}  // namespace corvane
