/*
 * Checks how a running phase is reported: by log lines at an interval, by a status line redrawn on
 * the terminal, or not at all. The display tests put a StatusLine over a string writer, a Logger
 * over that line and a ProgressDisplay over both, then open a PhaseShown with a function that
 * renders the current figures. As the logger writes through the status line, one string holds both
 * kinds of output in order. The inner scopes end the phase, and then the display, before the text
 * is examined.
 */
#include "cmd/progress.h"

#include <gtest/gtest.h>

#include <thread>

#include "../testlib/log_lines.h"
#include "util/strings.h"

namespace corvane::cmd {
namespace {

using namespace std::chrono_literals;
using corvane::testing::fixedTime;

// msg=" is five characters long, so the message starts at at + 5, and taking six off the remaining
// length also drops the closing quote. For msg="ab" that leaves 8 - 0 - 6 = 2 characters. Lines
// without a message are skipped.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  for (std::string_view line : split(log, '\n')) {
    if (const std::size_t at = line.find("msg=\""); at != std::string_view::npos) {
      out.emplace_back(line.substr(at + 5, line.size() - at - 6));
    }
  }
  return out;
}

// The fixed width of 200 leaves room for the whole status text, and the visible marker stands in
// for control sequences so that each erasure can be compared.
StatusLine::Terminal fakeTerminal() {
  return {.columns = [] { return 200; }, .eraseLine = [](int) { return std::string("<erase>"); }};
}

TEST(ProgressDisplay, LogsProgressLinesAtTheIntervalAndALastOneWithTheSummary) {
  StringWriter err;
  StatusLine status(err, false, fakeTerminal());
  Logger logger(status, LogLevel::Info, fixedTime);
  paths::PathsProgress figures;
  figures.update([](paths::PathsFigures& f) {
    f.depots = 4;
    f.depotsDone = 1;
    f.specs = 12;
  });
  {
    ProgressDisplay display(status, logger, 50ms);
    PhaseShown shown(&display, [&figures] { return pathsView(figures); });
    // Two lines at 50 ms each; a slow machine is given up to two seconds.
    for (int i = 0; i < 200 && messages(err.text()).size() < 2; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // The figures change before end, so the last line has to read them afresh to show 4/4 rather
    // than 1/4.
    figures.update([](paths::PathsFigures& f) { f.depotsDone = 4; });
    shown.end(true);
  }
  const std::vector<std::string> got = messages(err.text());
  // Two interval lines and the closing one make three; a slow run may produce more. The loop below
  // leaves out the last, which has a different form.
  ASSERT_GE(got.size(), 3U) << err.text();
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_TRUE(
        got[i].starts_with("Progress: paths: 1/4 depots, 0 sizings running, 12 specs, 0 "
                           "splits, 0s"))
        << got[i];
  }
  EXPECT_TRUE(got.back().starts_with("Progress: paths done: 4/4 depots, 12 specs, 0 splits in "))
      << got.back();
  // The rate depends on the real time taken, so only its unit is checked.
  EXPECT_TRUE(got.back().ends_with(" specs/s")) << got.back();
  // Not on a terminal and not asked for: no status line, only the log.
  EXPECT_EQ(err.text().find("<erase>"), std::string::npos);
}

TEST(ProgressDisplay, AFailedPhaseSaysSoAndAnInactiveDisplayWritesNothing) {
  StringWriter err;
  StatusLine shown(err, true, fakeTerminal());
  Logger logger(shown, LogLevel::Info, fixedTime);
  DiscoverProgress figures;
  {
    // With an interval of an hour no periodic line falls due, which leaves the first status line
    // and the closing log line.
    ProgressDisplay display(shown, logger, 1h);
    PhaseShown phase(&display, [&figures] { return discoverView(figures); });
    // Left without end(): it failed, at once, so it leaves no summary behind,
    // only the log's last Progress line.
  }
  EXPECT_TRUE(err.text().starts_with(
      "<erase>discover: 0/0 lines, 0 revisions, 0/0 busy, 0s<erase>time=\"0001-01-01T00:00:00Z\" "
      "level=info msg=\"Progress: discover stopped: 0/0 lines, 0 revisions in "))
      << err.text();

  StringWriter quiet;
  StatusLine off(quiet, false, fakeTerminal());
  Logger quietLogger(off, LogLevel::Info, fixedTime);
  {
    // With the status line off and an interval of zero there is nowhere to report to, so the
    // display is inactive and even a successful end writes nothing.
    ProgressDisplay display(off, quietLogger, Duration::zero());
    EXPECT_FALSE(display.active());
    PhaseShown phase(&display, [&figures] { return discoverView(figures); });
    EXPECT_FALSE(phase.on());
    phase.end(true);
  }
  EXPECT_EQ(quiet.text(), "");
}

TEST(ProgressFlags, ForceTheStatusEitherWayButNotBoth) {
  EXPECT_TRUE(statusShown({.progress = true, .noProgress = false, .every = {}}));
  EXPECT_FALSE(statusShown({.progress = false, .noProgress = true, .every = {}}));
  const Status both = checkProgressFlags({.progress = true, .noProgress = true, .every = {}});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "--progress and --no-progress cannot be combined");
  const Status negative =
      checkProgressFlags({.progress = false, .noProgress = false, .every = -1s});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().text(), "progress interval cannot be negative");
}

}  // namespace
}  // namespace corvane::cmd
