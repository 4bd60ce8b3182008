// POSIX only: a file size limit makes the write of the temporary file fail,
// which no permission setting does for a test that runs as root.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "../testlib/temp_dir.h"
#include "seed/checkpoint.h"

namespace corvane {
namespace {

using corvane::testing::readFile;
using corvane::testing::TempDir;

// Lowers the soft file size limit for the guard's lifetime; writes beyond it
// fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST(CheckpointPosix, FailedWriteOfTheTemporaryFileKeepsTheOldCheckpoint) {
  TempDir dir;
  const std::string path = dir.file("cp.json");
  ASSERT_TRUE(writeCheckpoint(path, Checkpoint{"/r", 10, 2, 2, 1, {}, {}}));
  const std::string old = readFile(path);

  Result<platform::Published> failed;
  {
    const FileSizeLimit limit(64);
    failed = writeCheckpoint(path, Checkpoint{"/r", 20, 4, 4, 2, {}, {}});
  }
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("write "), std::string::npos) << failed.error().text();
  EXPECT_TRUE(failed.error().is(ErrorKind::Io)) << failed.error().text();
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cp.json"});
}

}  // namespace
}  // namespace corvane
