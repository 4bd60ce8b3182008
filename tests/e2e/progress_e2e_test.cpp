// The status line as an administrator's terminal shows it: each phase of the
// built corvane run with its standard error on a pseudo-terminal, against a
// server that dvsim simulates. What the terminal received is taken apart
// into the log lines and the statuses drawn between them: the log lines must
// come out whole, the statuses must fit the terminal and carry the totals,
// and each phase must leave its summary behind. Off a terminal nothing of it
// is written unless --progress asks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/pty.h"
#include "platform/process.h"
#include "testlib/temp_dir.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::runOnTerminal;
using corvane::testing::TempDir;

constexpr std::string_view kErase = "\r\x1b[K";

std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += utf8::decode(text, i).size) {
    ++n;
  }
  return n;
}

/// A terminal's bytes taken apart.
struct Screen {
  std::vector<std::string> logLines;  ///< whole lines beginning time="
  std::vector<std::string> drawn;     ///< statuses drawn for the time being
  std::vector<std::string> left;      ///< statuses left behind on a line of their own
  std::vector<std::string> broken;    ///< anything else: a log line cut or glued to a status
};

Screen readScreen(const std::string& bytes) {
  Screen s;
  std::size_t at = 0;
  bool first = true;
  while (at <= bytes.size()) {
    const std::size_t next = bytes.find(kErase, at);
    const std::string_view piece = std::string_view(bytes).substr(
        at, next == std::string::npos ? std::string::npos : next - at);
    std::vector<std::string_view> lines = split(piece, '\n');
    // After the last line feed: the status drawn now (none before the first
    // erase).
    const std::string_view tail = lines.back();
    lines.pop_back();
    if (!tail.empty()) {
      (first ? s.broken : s.drawn).emplace_back(tail);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      const bool clean =
          line.find('\r') == std::string_view::npos && line.find('\x1b') == std::string_view::npos;
      if (clean && line.starts_with("time=\"") && line.find(" msg=") != std::string_view::npos) {
        s.logLines.emplace_back(line);
      } else if (clean && i == 0 && !first) {
        s.left.emplace_back(line);  // a summary: right after an erase
      } else {
        s.broken.emplace_back(line);
      }
    }
    first = false;
    if (next == std::string::npos) {
      break;
    }
    at = next + kErase.size();
  }
  return s;
}

class OnATerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Sizing costs 500 µs a file, so the biggest depot does not size within
    // 150 ms and is split; a slow replica keeps the queue above 30 a while.
    const platform::Captured made = platform::runCaptured(Cancel::background(), DVSIM_BIN,
                                                          {"init",
                                                           dir_->file("server"),
                                                           "--revisions",
                                                           "3000",
                                                           "--missing",
                                                           "0.1",
                                                           "--odd-names",
                                                           "--local-depots",
                                                           "2",
                                                           "--depot-weights",
                                                           "3,1",
                                                           "--stream-depots",
                                                           "1",
                                                           "--streams",
                                                           "6",
                                                           "--set",
                                                           "sizes.us-per-file=500",
                                                           "--set",
                                                           "pull.concurrency=2",
                                                           "--set",
                                                           "pull.ms-per-transfer=10"});
    ASSERT_TRUE(made.status) << made.output;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::vector<std::string> client() {
    return {"--dvbin", DVSIM_BIN, "-p", dir_->file("server")};
  }
  static std::vector<std::string> with(std::vector<std::string> args,
                                       const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static std::vector<std::string> pathsArgs(const std::string& out) {
    return with({"paths", "-o", out, "--path-timeout", "150ms", "--max-stream-files", "200"},
                client());
  }

  // The checks every phase's screen passes: nothing broken, every status
  // within the width, the phase's name on each, and one summary at the end.
  static Screen checked(const testing::OnTerminal& run, int columns, std::string_view phase) {
    EXPECT_EQ(run.status, 0) << run.screen;
    Screen s = readScreen(run.screen);
    EXPECT_TRUE(s.broken.empty()) << join(s.broken, "|") << "\nin\n" << run.screen;
    EXPECT_FALSE(s.drawn.empty()) << run.screen;
    for (const std::string& status : s.drawn) {
      EXPECT_TRUE(status.starts_with(phase)) << status;
      EXPECT_LT(characters(status), static_cast<std::size_t>(columns)) << status;
    }
    EXPECT_EQ(s.left.size(), 1U) << run.screen;
    EXPECT_TRUE(run.screen.ends_with("\n")) << run.screen;
    return s;
  }

  static TempDir* dir_;
};

TempDir* OnATerminal::dir_ = nullptr;

TEST_F(OnATerminal, PathsShowsDepotsSizingsSpecsAndSplitsAndLeavesTheTotals) {
  const std::string out = dir_->file("paths-tty.txt");
  // With --debug, log lines come all the time while the status is drawn.
  const auto run = runOnTerminal(CORVANE_BIN, with(pathsArgs(out), {"--debug"}), 100, 20s);
  const Screen s = checked(run, 100, "paths: ");
  EXPECT_TRUE(s.left[0].starts_with("paths: 3/3 depots, ")) << s.left[0];
  EXPECT_NE(s.left[0].find(" split"), std::string::npos) << s.left[0];
  EXPECT_GT(s.logLines.size(), 10U);
  bool splitLogged = false;
  for (const std::string& line : s.logLines) {
    splitLogged =
        splitLogged || line.find("timed out after 150ms; splitting it into") != std::string::npos;
  }
  EXPECT_TRUE(splitLogged);
  EXPECT_TRUE(run.output.starts_with("Wrote ")) << run.output;
}

TEST_F(OnATerminal, DiscoverCountsTheLinesFirstAndSeedShowsTheQueueItWaitsFor) {
  const std::string paths = dir_->file("paths-d.txt");
  ASSERT_TRUE(platform::runCaptured(Cancel::background(), CORVANE_BIN, pathsArgs(paths)).status);
  std::size_t lines = 0;
  for (std::string_view l : split(testing::readFile(paths), '\n')) {
    lines += l.empty() ? 0 : 1;
  }
  const std::string revs = dir_->file("revs.txt");
  // 30 columns: the statuses are cut, between characters.
  auto run = runOnTerminal(
      CORVANE_BIN, with({"discover", "--paths", paths, "-o", revs, "--workers", "3"}, client()), 30,
      20s);
  Screen s = checked(run, 30, "discover: ");
  const std::string total = std::to_string(lines) + "/" + std::to_string(lines) + " lines";
  EXPECT_TRUE(s.left[0].starts_with("discover: " + total.substr(0, 19))) << s.left[0];
  ASSERT_EQ(s.logLines.size(), 1U);
  EXPECT_NE(s.logLines[0].find("Discovering missing revisions from "), std::string::npos);

  run = runOnTerminal(CORVANE_BIN,
                      with({"seed", "--input", revs, "--batch-size", "100", "--max-pull-queue",
                            "30", "--poll-interval", "50ms"},
                           client()),
                      200, 20s);
  s = checked(run, 200, "seed: ");
  bool waited = false;
  for (const std::string& status : s.drawn) {
    waited = waited || status.find(" queued > 30, ") != std::string::npos;
  }
  EXPECT_TRUE(waited) << join(s.drawn, "\n");
  EXPECT_NE(s.left[0].find(" revisions (100.0%), "), std::string::npos) << s.left[0];
}

TEST_F(OnATerminal, NothingOfItGoesToAPipeUnlessAskedAndNothingOnATerminalWhenRefused) {
  const auto noEscapes = [](const std::string& text) {
    return text.find('\r') == std::string::npos && text.find('\x1b') == std::string::npos;
  };
  const platform::Captured piped = platform::runCaptured(Cancel::background(), CORVANE_BIN,
                                                         pathsArgs(dir_->file("paths-pipe.txt")));
  ASSERT_TRUE(piped.status) << piped.output;
  EXPECT_TRUE(noEscapes(piped.output)) << piped.output;
  EXPECT_EQ(piped.output.find("paths: "), std::string::npos) << piped.output;

  const platform::Captured forced =
      platform::runCaptured(Cancel::background(), CORVANE_BIN,
                            with(pathsArgs(dir_->file("paths-forced.txt")), {"--progress"}));
  ASSERT_TRUE(forced.status) << forced.output;
  EXPECT_NE(forced.output.find("\r\x1b[Kpaths: 3/3 depots, "), std::string::npos) << forced.output;

  const auto refused = runOnTerminal(
      CORVANE_BIN, with(pathsArgs(dir_->file("paths-refused.txt")), {"--no-progress"}), 80, 20s);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.screen, "");
}

}  // namespace
}  // namespace corvane
