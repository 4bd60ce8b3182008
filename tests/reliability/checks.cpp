/*
 * Turns a finished run's Outcome and the files around it into gtest expectations. Most are
 * non-fatal, so one call can report several problems, and the fatal one in expectFile ends that
 * helper but not the test that called it.
 */
#include "checks.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::reliability {

void expectFailure(const Outcome& o, const std::string& message) {
  EXPECT_TRUE(o.failedCleanly()) << o.describe();
  EXPECT_EQ(o.out, "");
  // The failure follows the log lines and may span lines of its own (a
  // client's output is quoted in it).
  std::size_t start = 0;
  // Each log line moves start past itself, so the last one decides: for `time="x` and then `boom`,
  // each ended by LF, start becomes 8 and the failure is `boom`.
  for (std::size_t at = 0; at < o.err.size(); at = o.err.find('\n', at) + 1) {
    if (o.err.compare(at, 6, "time=\"") == 0) {
      start = o.err.find('\n', at) + 1;
    }
    // On an unterminated last line the step would compute npos + 1, which is 0, and scan forever.
    if (o.err.find('\n', at) == std::string::npos) {
      break;
    }
  }
  const std::string failure = o.err.substr(start);
  EXPECT_TRUE(failure.starts_with(message)) << "wanted " << message << "\n" << o.describe();
  EXPECT_TRUE(failure.ends_with("\n")) << o.describe();
}

void expectNothingLeft(const std::string& dir, const std::string& tmp) {
  EXPECT_EQ(leftoverProcesses(), std::vector<std::string>{}) << "processes left running";
  for (const std::string& f : filesBelow(dir)) {
    const std::string name = std::filesystem::path(f).filename().string();
    // Published files may stay in dir, so only this prefix counts there, while tmp must be empty.
    EXPECT_FALSE(name.starts_with(".corvane-")) << "temporary file left: " << f;
  }
  EXPECT_EQ(filesBelow(tmp), std::vector<std::string>{}) << "left in TMPDIR";
}

std::optional<std::string> contentOf(const std::string& path) {
  if (!std::filesystem::exists(path)) {
    return std::nullopt;
  }
  return testing::readFile(path);
}

void expectFile(const std::string& path, const std::optional<std::string>& content) {
  const std::optional<std::string> now = contentOf(path);
  if (!content) {
    EXPECT_FALSE(now.has_value()) << path << " exists";
    return;
  }
  ASSERT_TRUE(now.has_value()) << path << " is missing";
  EXPECT_TRUE(*now == *content) << path << " changed (" << now->size() << " bytes, was "
                                << content->size() << ")";
}

}  // namespace corvane::reliability
