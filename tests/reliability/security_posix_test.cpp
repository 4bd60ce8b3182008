// What a client inherits and who may read our temporary files, watched in
// /proc while the clients hang: a client holds its three standard streams
// and none of corvane's descriptors, and every temporary file is owner-only.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "security.h"

namespace corvane::reliability {
namespace {

// Watches a run whose clients hang: corvane's descriptors, its clients'
// descriptors, and the modes of the files in the given directories; kills
// corvane once it has seen enough.
struct Watch {
  std::string inherited;
  std::vector<std::string> dirs;
  bool corvaneHadIt = false;
  int clientsSeen = 0;
  std::vector<std::string> modes;

  void operator()(pid_t corvane) {
    std::set<std::string> corvaneHas;
    for (const auto& [n, target] : openDescriptors(corvane)) {
      corvaneHadIt = corvaneHadIt || target == inherited;
      corvaneHas.insert(target);
    }
    for (const pid_t child : childrenOf(corvane)) {
      const std::map<int, std::string> fds = openDescriptors(child);
      if (fds.empty() || commandLineOf(child).find("verify") == std::string::npos) {
        continue;  // not yet the client, or already gone
      }
      ++clientsSeen;
      EXPECT_EQ(fds.count(0) ? fds.at(0) : "", "/dev/null");
      EXPECT_TRUE(fds.count(1) && fds.at(1).starts_with("pipe:"));
      EXPECT_TRUE(fds.count(2) && fds.at(2).starts_with("pipe:"));
      // Beyond those, a client may open files of its own (a sanitizer
      // runtime does), but none of corvane's: no inherited file, no pipe.
      for (const auto& [n, target] : fds) {
        EXPECT_TRUE(n <= 2 || !corvaneHas.contains(target))
            << "client inherited " << n << " " << target;
      }
    }
    for (const std::string& dir : dirs) {
      for (const std::string& f : filesBelow(dir)) {
        struct stat st {};
        if (::stat((dir + "/" + f).c_str(), &st) == 0) {
          modes.push_back(f + " " + std::to_string(st.st_mode & 0777));
        }
      }
    }
    if (clientsSeen > 20) {
      ::kill(corvane, SIGKILL);  // seen enough; the hanging client is reaped after
    }
  }
};

TEST_F(Security, ClientsGetOnlyTheStandardStreamsAndTemporaryFilesAreOwnerOnly) {
  // corvane itself inherits one more descriptor; its clients must not, in
  // the scan (separate pipes) or in the batch submit (one pipe for both).
  const std::string inherited = ws_.write("inherited.txt", "x");
  const int fd = ::open(inherited.c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 3);
  server_.fault({"verify", "hang"});
  server_.fault({"transfer", "hang"});
  const std::string paths = ws_.write("paths.txt", "//depot/...\n");
  const std::string revisions = ws_.write("in/revs.txt", "//depot/a.c#1\n");
  std::vector<std::string> seed = {"seed", "--input", revisions};
  for (const std::string& f : clientFlags(server_)) {
    seed.push_back(f);
  }
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "discover" : "seed");
    auto watch = std::make_shared<Watch>();
    watch->inherited = inherited;
    watch->dirs = {ws_.path("out"), ws_.tmp()};
    RunOptions options;
    options.limit = 120s;
    options.whileRunning = [watch](pid_t corvane) { (*watch)(corvane); };
    (void)(run == 0 ? discover(paths, {"--workers", "2"}, options) : ws_.corvane(seed, options));
    (void)leftoverProcesses();
    EXPECT_TRUE(watch->corvaneHadIt);
    EXPECT_GT(watch->clientsSeen, 0);
    // The worker files of the discovery; the batch file of the seed.
    ASSERT_FALSE(watch->modes.empty());
    for (const std::string& m : watch->modes) {
      EXPECT_TRUE(m.ends_with(" 384")) << "not owner-only (0600): " << m;  // 0600 == 384
    }
  }
  ::close(fd);
}

// Started as `corvane ... >&- 2>&-` would be: the first files corvane opens
// would take the numbers of standard output and error, and the log lines
// written there would land in a revision list or a checkpoint.
TEST_F(Security, WithItsOutputClosedNoLogLineLandsInAFileItWrites) {
  // A spec that matches nothing makes every scan log a warning; --debug logs
  // every client command line as well.
  const std::string paths = ws_.write("paths.txt", "//depot/...\n//depot/none/...\n");
  RunOptions closed;
  closed.outputClosed = true;
  const Outcome found = discover(paths, {"--workers", "1"}, closed);
  ASSERT_TRUE(found.succeeded()) << found.describe();
  const std::string list = testing::readFile(output_);
  ASSERT_FALSE(list.empty());
  for (const std::string& line : sortedLines(list)) {
    EXPECT_TRUE(line.starts_with("//depot/") && line.find(' ') == std::string::npos) << line;
  }

  std::vector<std::string> seed = {"seed",         "--input", output_,  "--dry-run",
                                   "--batch-size", "7",       "--debug"};
  const Outcome seeded = ws_.corvane(seed, closed);
  ASSERT_TRUE(seeded.succeeded()) << seeded.describe();
  const std::string checkpoint = testing::readFile(output_ + ".corvane.json");
  EXPECT_TRUE(checkpoint.starts_with("{\n  \"input\": ")) << checkpoint;
  EXPECT_EQ(checkpoint.find("level="), std::string::npos) << checkpoint;
}

}  // namespace
}  // namespace corvane::reliability
