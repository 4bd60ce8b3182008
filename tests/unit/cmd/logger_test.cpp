#include "cmd/logger.h"

#include <gtest/gtest.h>

#include <regex>

namespace corvane::cmd {
namespace {

TEST(CommandLogger, WritesInfoLinesWithTheLocalTimeAndDebugOnlyWhenAsked) {
  const std::regex line(
      R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" level=(info|debug) msg=.*\n)re");
  StringWriter quiet;
  Logger info = commandLogger(quiet, false);
  info.debugf("Running: %s %s", "dv", "counters");
  info.infof("Batch %d queued %d transfers", 1, 5);
  const std::string text = quiet.text();
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_NE(text.find(" level=info msg=\"Batch 1 queued 5 transfers\"\n"), std::string::npos);

  StringWriter loud;
  Logger debug = commandLogger(loud, true);
  debug.debugf("Running: %s %s", "dv", "counters");
  EXPECT_TRUE(std::regex_match(loud.text(), line)) << loud.text();
  EXPECT_NE(loud.text().find(" level=debug msg=\"Running: dv counters\"\n"), std::string::npos);
}

}  // namespace
}  // namespace corvane::cmd
