#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../testlib/temp_dir.h"

namespace corvane::platform {
namespace {

using corvane::testing::TempDir;

// Two opens hold the lock the way two processes do, so one process shows
// the rule; the real two-process case runs in the end-to-end tests.
TEST(FileLock, OneHolderAtATimeAndTheFileStays) {
  TempDir dir;
  const std::string path = dir.file("cp.json.lock");
  {
    Result<std::optional<FileLock>> first = FileLock::tryExclusive(path);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->has_value());
    Result<std::optional<FileLock>> second = FileLock::tryExclusive(path);
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(second->has_value());
    // Moving the lock keeps it held.
    FileLock moved = std::move(**first);
    first->reset();
    Result<std::optional<FileLock>> third = FileLock::tryExclusive(path);
    ASSERT_TRUE(third);
    EXPECT_FALSE(third->has_value());
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  Result<std::optional<FileLock>> again = FileLock::tryExclusive(path);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->has_value());
}

TEST(FileLock, AMissingDirectoryIsAFailureNotABusyLock) {
  TempDir dir;
  Result<std::optional<FileLock>> got = FileLock::tryExclusive(dir.file("none/cp.json.lock"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::NotFound)) << got.error().text();
  EXPECT_NE(got.error().text().find("cp.json.lock"), std::string::npos);
}

}  // namespace
}  // namespace corvane::platform
