#include "cmd/status_line.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "../testlib/log_lines.h"
#include "util/strings.h"

namespace corvane::cmd {
namespace {

constexpr std::string_view kErase = "<erase>";

struct Screen {
  StringWriter out;
  std::atomic<int> columns{40};
  StatusLine::Terminal terminal() {
    return {.columns = [this] { return columns.load(); },
            .eraseLine = [](int) { return std::string(kErase); }};
  }
};

TEST(StatusLine, NotShownItPassesEveryWriteThroughAndDrawsNothing) {
  Screen screen;
  StatusLine status(screen.out, false, screen.terminal());
  status.write("one\n");
  status.set("paths: 1/2 depots");
  status.write("two\n");
  status.finish("paths: 2/2 depots");
  EXPECT_EQ(screen.out.text(), "one\ntwo\n");
}

TEST(StatusLine, ErasesItselfBeforeEachWriteAndComesBackAfterIt) {
  Screen screen;
  StatusLine status(screen.out, true, screen.terminal());
  status.write("before\n");  // no status yet: nothing to erase
  status.set("seed: 1 batch");
  status.set("seed: 1 batch");  // unchanged: not drawn again
  status.write("line\n");
  screen.columns = 8;  // narrowed: cut again at the next draw
  status.write("next\n");
  status.finish("seed: done, 2 batches");  // left behind, on a line of its own
  status.write("after\n");
  EXPECT_EQ(screen.out.text(),
            "before\n"
            "<erase>seed: 1 batch"
            "<erase>line\nseed: 1 batch"
            "<erase>next\nseed: 1"
            "<erase>seed: d\n"
            "after\n");
}

// Log lines written from several threads while the status is redrawn: once
// each status is taken out (from an erase to the next line), what is left is
// exactly the log lines, each whole.
TEST(StatusLine, NoLogLineIsEverBrokenByARedraw) {
  Screen screen;
  StatusLine status(screen.out, true, screen.terminal());
  Logger logger(status, LogLevel::Info, corvane::testing::fixedTime);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::atomic<bool> done{false};
  status.set("status");
  std::thread drawer([&] {
    for (int i = 0; !done; ++i) {
      status.set("status " + std::to_string(i));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i) {
        logger.infof("Line %d of thread %d", i, t);
      }
    });
  }
  for (std::thread& w : writers) {
    w.join();
  }
  done = true;
  drawer.join();
  status.finish("end");

  std::string logged;
  const std::string text = screen.out.text();
  // Between two erases: log lines, then the status drawn after them.
  for (std::size_t at = 0; at < text.size();) {
    ASSERT_EQ(text.compare(at, kErase.size(), kErase), 0) << text.substr(at, 80);
    at += kErase.size();
    const std::size_t next = text.find(kErase, at);
    const std::string_view piece = std::string_view(text).substr(
        at, next == std::string::npos ? std::string::npos : next - at);
    const std::size_t lastLf = piece.rfind('\n');
    if (lastLf != std::string_view::npos) {
      logged += piece.substr(0, lastLf + 1);
    }
    at = next == std::string::npos ? text.size() : next;
  }
  ASSERT_TRUE(logged.ends_with("end\n"));
  logged.resize(logged.size() - 4);
  std::vector<std::string_view> lines = split(logged, '\n');
  lines.pop_back();  // after the last line feed
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (std::string_view line : lines) {
    EXPECT_TRUE(line.starts_with("time=\"0001-01-01T00:00:00Z\" level=info msg=\"Line ")) << line;
    EXPECT_EQ(line.find("status"), std::string_view::npos) << line;
  }
}

}  // namespace
}  // namespace corvane::cmd
