// POSIX only: a file size limit makes the write of the temporary file fail,
// and permission bits (applied to root too) keep a run from its checkpoint.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../testlib/permissions_posix.h"
#include "../testlib/temp_dir.h"
#include "seed/checkpoint.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::testing::PermissionsApply;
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
  EXPECT_TRUE(failed.error().text().starts_with("write checkpoint \"" + path + "\": "))
      << failed.error().text();
}

// Whatever stands in the way, the failure names the checkpoint first, not the
// lock or temporary file it met.
TEST(CheckpointPosix, AClaimOnAPlaceThatCannotTakeTheCheckpointFailsNamingIt) {
  TempDir dir;
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec;
  const fs::perms writeOnly = fs::perms::owner_write | fs::perms::owner_exec;
  const struct {
    const char* name;
    fs::perms perms;
    bool lockFileThere;  // left by an earlier run
    const char* met;     // what the failure met, after the checkpoint's name
  } cases[] = {
      {"read-only, first run", readOnly, false, ": open "},
      {"read-only, lock file left", readOnly, true, ": open "},
      {"write-only", writeOnly, false, ": open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path place = dir.path() / c.name;
    fs::create_directories(place);
    const std::string path = (place / "cp.json").string();
    if (c.lockFileThere) {
      dir.write(std::string(c.name) + "/cp.json.lock", "");
    }
    fs::permissions(place, c.perms);
    std::optional<Result<platform::FileLock>> claim;
    {
      const PermissionsApply asAUser;
      claim.emplace(claimCheckpoint(path));
    }
    fs::permissions(place, fs::perms::owner_all);
    ASSERT_FALSE(*claim);
    const std::string& text = claim->error().text();
    EXPECT_TRUE(text.starts_with("write checkpoint \"" + path + "\"" + c.met)) << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(path));
  }
}

// A FIFO or a device is no checkpoint: a run refuses it at once, before it
// would block opening a FIFO that nobody writes, read a device without end,
// or rename its checkpoint over either.
TEST(CheckpointPosix, ANonRegularFileIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string toNull = dir.file("null.json");
  fs::create_symlink("/dev/null", toNull);
  // Should the load block after all, a writer that comes later lets the
  // test fail instead of hanging.
  std::jthread unblock([&fifo](std::stop_token stop) {
    for (int i = 0; i < 100 && !stop.stop_requested(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
    }
  });
  for (const std::string& path : {fifo, toNull}) {
    SCOPED_TRACE(path);
    const auto loaded = loadCheckpoint(path, "/r");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text(), path + " is not a regular file");
    const auto claimed = claimCheckpoint(path);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().text(),
              "write checkpoint \"" + path + "\": " + path + " is not a regular file");
  }
  unblock.request_stop();
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(toNull).type(), fs::file_type::symlink);
}

}  // namespace
}  // namespace corvane
