#include "checks.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::reliability {

void expectFailure(const Outcome& o, const std::string& message) {
  EXPECT_TRUE(o.failedCleanly()) << o.describe();
  EXPECT_EQ(o.out, "");
  std::string last = o.err;
  if (last.ends_with('\n')) {
    last.pop_back();
  }
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_NE(last.find(message), std::string::npos) << "wanted " << message << "\n" << o.describe();
}

void expectNothingLeft(const std::string& dir, const std::string& tmp) {
  EXPECT_EQ(leftoverProcesses(), std::vector<std::string>{}) << "processes left running";
  for (const std::string& f : filesBelow(dir)) {
    const std::string name = std::filesystem::path(f).filename().string();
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
