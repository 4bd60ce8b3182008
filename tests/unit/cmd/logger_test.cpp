#include "cmd/logger.h"

#include <gtest/gtest.h>

namespace corvane::cmd {
namespace {

// Whether text is one log line: the time in RFC 3339 with whole seconds and
// an offset or Z, then exactly rest (level, message and line feed).
bool isLogLine(std::string_view text, std::string_view rest) {
  constexpr std::string_view kShape = "time=\"dddd-dd-ddTdd:dd:dd";
  if (text.size() < kShape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
    if (!ok) {
      return false;
    }
  }
  text.remove_prefix(kShape.size());
  if (text.starts_with("Z")) {
    text.remove_prefix(1);
  } else if (text.size() >= 6 && (text[0] == '+' || text[0] == '-') && text[3] == ':') {
    text.remove_prefix(6);
  } else {
    return false;
  }
  return text.starts_with("\" ") && text.substr(2) == rest;
}

TEST(CommandLogger, WritesInfoLinesWithTheLocalTimeAndDebugOnlyWhenAsked) {
  StringWriter quiet;
  Logger info = commandLogger(quiet, false);
  info.debugf("Running: %s %s", "dv", "counters");
  info.infof("Batch %d queued %d transfers", 1, 5);
  EXPECT_TRUE(isLogLine(quiet.text(), "level=info msg=\"Batch 1 queued 5 transfers\"\n"))
      << quiet.text();

  StringWriter loud;
  Logger debug = commandLogger(loud, true);
  debug.debugf("Running: %s %s", "dv", "counters");
  EXPECT_TRUE(isLogLine(loud.text(), "level=debug msg=\"Running: dv counters\"\n")) << loud.text();
}

}  // namespace
}  // namespace corvane::cmd
