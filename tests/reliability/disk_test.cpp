// The publishing steps on a disk that fills up and on one that is read-only:
// a failure that says so, the old file untouched, no temporary file left.
// A 64 KiB tmpfs stands for the disk; where mounting is not permitted (not
// root, no CAP_SYS_ADMIN) the tests are skipped.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace corvane::reliability {
namespace {

// A tmpfs of 64 KiB mounted for the life of the object.
class TinyDisk {
 public:
  explicit TinyDisk(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
      reason_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~TinyDisk() {
    if (mounted_) {
      ::umount2(dir_.c_str(), MNT_DETACH);
    }
  }
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;

  [[nodiscard]] bool mounted() const { return mounted_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] std::string file(const std::string& name) const { return dir_ + "/" + name; }

  /// Fills the disk, then gives back `spare` bytes.
  void fill(off_t spare = 0) const {
    const std::string filler = file("filler");
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    off_t size = 0;
    while (true) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) {
        ASSERT_EQ(errno, ENOSPC);
        break;
      }
      size += n;
    }
    ASSERT_EQ(::ftruncate(fd, size > spare ? size - spare : 0), 0);
    ::close(fd);
  }

  void makeReadOnly() const {
    ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
  }

  /// What is on the disk apart from the filler.
  [[nodiscard]] std::vector<std::string> files() const {
    std::vector<std::string> out = filesBelow(dir_);
    std::erase(out, "filler");
    return out;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string reason_;
};

class Disks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << disk_.reason()
                   << "); the full and read-only disk tests need root";
    }
    // Sixteen jobs whose revisions fill more than the disk holds.
    std::string list;
    for (const char* depot : {"//depot/*", "//depot2/*"}) {
      for (const std::string& dir : sortedLines(server_.dvsim({"dirs", "-D", depot}))) {
        list += dir + "/...\n";
      }
    }
    paths_ = ws_.write("paths.txt", list);
    revisions_ = ws_.write("revs.txt", [] {
      std::string r;
      for (int i = 0; i < 100; ++i) {
        r += "//depot/file" + std::to_string(i) + ".c#1\n";
      }
      return r;
    }());
  }

  Outcome run(std::vector<std::string> args) {
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    return ws_.corvane(args);
  }
  Outcome paths() { return run({"paths", "-o", disk_.file("paths.txt")}); }
  Outcome discover() {
    return run({"discover", "--paths", paths_, "-o", disk_.file("revs.txt"), "--replace"});
  }
  Outcome seed(std::vector<std::string> extra) {
    std::vector<std::string> args = {
        "seed",      "--input",      revisions_, "--checkpoint", disk_.file("seed.json"),
        "--dry-run", "--batch-size", "10"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // A failure naming the disk's trouble, and nothing new on the disk.
  void expectRefused(const Outcome& o, const std::string& prefix, const std::string& reason,
                     const std::vector<std::string>& onDisk) {
    expectFailure(o, prefix);
    EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
    EXPECT_EQ(disk_.files(), onDisk);
    EXPECT_EQ(leftoverProcesses(), std::vector<std::string>{});
  }

  Workspace ws_;
  Server server_{ws_.path("server"),
                 {"--revisions", "20000", "--missing", "0.1", "--local-depots", "2",
                  "--no-other-depots", "--seed", "8"}};
  TinyDisk disk_{ws_.path("disk")};
  std::string paths_;
  std::string revisions_;
};

TEST_F(Disks, AFullDiskFailsEveryPublishingStepAndKeepsTheOldFiles) {
  // The old discovery output and an old checkpoint, written while there was room.
  const std::string oldRevisions = "//old/file.c#1\n";
  ws_.write("disk/revs.txt", oldRevisions);
  ASSERT_TRUE(seed({"--max-batches", "1"}).succeeded());
  const std::string oldCheckpoint = testing::readFile(disk_.file("seed.json"));
  const std::vector<std::string> before = {"revs.txt", "seed.json", "seed.json.lock"};

  for (const off_t spare : {off_t{0}, off_t{8192}, off_t{24576}}) {
    SCOPED_TRACE("spare bytes " + std::to_string(spare));
    disk_.fill(spare);
    const Outcome p = paths();
    if (spare > 0 && p.succeeded()) {
      // The list of a few depots may fit in what is left; it is whole then.
      EXPECT_EQ(sortedLines(testing::readFile(disk_.file("paths.txt"))).size(), 2u);
      std::filesystem::remove(disk_.file("paths.txt"));
    } else {
      expectRefused(p, "generate depot paths: ", "No space left on device", before);
    }
    // Lines scanned before the disk filled up stay in the journal, for a
    // resume once there is room.
    const Outcome d = discover();
    std::vector<std::string> withJournal = before;
    if (d.err.find("; --resume continues") != std::string::npos) {
      withJournal.insert(withJournal.begin(), ".revs.txt.corvane-journal");
    }
    expectRefused(d, "discover missing revisions: ", "No space left on device", withJournal);
    std::filesystem::remove(disk_.file(".revs.txt.corvane-journal"));
    expectFile(disk_.file("revs.txt"), oldRevisions);
    if (spare == 0) {
      expectRefused(seed({"--resume"}), "", "No space left on device", before);
      expectFile(disk_.file("seed.json"), oldCheckpoint);
    }
  }
}

TEST_F(Disks, AReadOnlyDiskFailsEveryPublishingStepAndKeepsTheOldFiles) {
  const std::string oldRevisions = "//old/file.c#1\n";
  ws_.write("disk/revs.txt", oldRevisions);
  ASSERT_TRUE(seed({"--max-batches", "1"}).succeeded());
  const std::string oldCheckpoint = testing::readFile(disk_.file("seed.json"));
  const std::vector<std::string> before = {"revs.txt", "seed.json", "seed.json.lock"};
  disk_.makeReadOnly();

  expectRefused(paths(), "generate depot paths: ", "Read-only file system", before);
  expectRefused(discover(), "discover missing revisions: ", "Read-only file system", before);
  expectFile(disk_.file("revs.txt"), oldRevisions);
  expectRefused(seed({"--resume"}), "", "Read-only file system", before);
  expectFile(disk_.file("seed.json"), oldCheckpoint);
}

}  // namespace
}  // namespace corvane::reliability
