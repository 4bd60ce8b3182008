// What a hostile or careless input cannot do: reach a shell, hand a client
// more than its three standard streams, read a temporary file of ours, turn
// text from an input file or from server output into a client option, or
// make the log show a secret.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"

namespace corvane::reliability {
namespace {

class Security : public ::testing::Test {
 protected:
  Outcome discover(const std::string& paths, const std::vector<std::string>& extra = {},
                   RunOptions options = {}) {
    std::vector<std::string> args = {"discover", "--paths", paths, "-o", output_, "--debug"};
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return ws_.corvane(args, std::move(options));
  }

  Workspace ws_;
  // Blanks, quotes, a dollar sign and a semicolon in the server's path: a
  // shell would split or expand it, an argument vector passes it whole.
  Server server_{ws_.path("srv $(touch pwned); 'x' \"y\""),
                 {"--revisions", "2000", "--missing", "0.1", "--no-other-depots", "--seed", "5"}};
  std::string output_ = ws_.path("out/revs.txt");
};

TEST_F(Security, NoShellSeesTheArguments) {
  const std::string paths = ws_.write("paths.txt", "//depot/...\n");
  const Outcome o = discover(paths);
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_FALSE(testing::readFile(output_).empty());
  EXPECT_FALSE(std::filesystem::exists(ws_.path("pwned")));
  EXPECT_FALSE(std::filesystem::exists(ws_.path("scratch/pwned")));
}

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
        EXPECT_TRUE(n <= 2 || !corvaneHas.contains(target)) << "client inherited " << n << " " << target;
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

TEST_F(Security, PathListFieldsThatAreNotDepotPathsNeverReachTheClient) {
  // A field that is not a depot path is refused before its line is handed
  // out, whatever white space separates it; the client never sees it.
  const std::vector<std::string> lines = {
      "//depot/... -x", "--only //depot/...", "//depot/...\t-p", "//depot/...\xc2\xa0-u",
      "//depot/... @args", "-", "//depot/...\xe3\x80\x80--help",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string paths = ws_.write("paths.txt", line + "\n");
    const Outcome o = discover(paths);
    expectFailure(o, "discover missing revisions: discovery input contains an invalid depot path: \"");
    EXPECT_EQ(o.err.find("Running:"), std::string::npos) << o.err;
    expectNothingLeft(ws_.path("out"), ws_.tmp());
  }
}

TEST_F(Security, RevisionLinesThatAreNotDepotRevisionsNeverReachTheBatchFile) {
  // Each line of the batch file is one argument of the client; a line that
  // does not begin with "//" is refused before any batch is submitted.
  for (const std::string bad : {"-x#1", "  --only#2", "@file#3", "\t-p#4", "-#5"}) {
    SCOPED_TRACE(bad);
    const std::string input = ws_.write("revs.txt", "//depot/a.c#1\n" + bad + "\n");
    std::vector<std::string> args = {"seed", "--input", input, "--debug"};
    for (const std::string& f : clientFlags(server_)) {
      args.push_back(f);
    }
    const Outcome o = ws_.corvane(args);
    expectFailure(o, "input line 2 is not a depot revision: \"");
    EXPECT_EQ(o.err.find("Running:"), std::string::npos) << o.err;
    expectNothingLeft(ws_.path("."), ws_.tmp());
  }
}

TEST_F(Security, TheDebugLogShowsNoSecret) {
  // A password in the environment, as a client might read it, is not ours
  // to show; the debug log holds the client command lines only.
  const std::string paths = ws_.write("paths.txt", "//depot/...\n");
  RunOptions options;
  options.env = {"DVPASSWD=hunter2-secret", "DVTICKET=ticket-secret"};
  const Outcome o = discover(paths, {"-u", "admin"}, options);
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_NE(o.err.find("level=debug msg=\"Running: "), std::string::npos);
  EXPECT_NE(o.err.find(" -u admin verify -q --only MISSING //depot/..."), std::string::npos) << o.err;
  for (const std::string& text : {o.out, o.err, testing::readFile(output_)}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvane::reliability
