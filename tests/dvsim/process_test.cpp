// The built dvsim as a child process: faults that end or stall the process,
// bytes exactly as written, the environment, and many processes changing the
// replica state at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "harness.h"
#include "platform/files.h"
#include "util/strings.h"

namespace dvsim::testing {
namespace {

// Starts the built dvsim with runChild and checks its exit status, its signal and the exact bytes
// on each stream. Settings and faults are stored in a server directory by in-process runs, and the
// child then opens that directory, so they have to be made before the child that should meet them.
// Later children see what earlier ones left there, which is how the clock test follows a transfer
// from scheduled to done. The scheduling race and the argument test make servers of their own.
constexpr const char* kModel = R"(
depot depot local
set pull.ms-per-transfer 1000
set verify.format short
set verify.stream stdout
set transfer.stream stdout
set transfer.exit-on-report no
//depot/main/a.c ok missing
//depot/main/b.c bad
//depot/main/c.c missing missing
)";

class Process : public ::testing::Test {
 protected:
  // Puts -p and the directory ahead of the caller's words, so global options such as -x can still
  // lead args and the command name follows them. A child still running after timeoutMs is killed.
  ChildOutcome dv(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  int timeoutMs = 60000) {
    std::vector<std::string> all = {"-p", server.dir()};
    all.insert(all.end(), args.begin(), args.end());
    return runChild(all, env, timeoutMs);
  }
  // A failed ASSERT here returns from this helper only; the test body goes on with the failure
  // recorded.
  void set(const std::string& key, const std::string& value) {
    ASSERT_EQ(server.run({"set", key, value}).status, 0);
  }
  void fault(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"fault", "add"};
    args.insert(args.end(), words.begin(), words.end());
    ASSERT_EQ(server.run(args).status, 0);
  }
  // GoogleTest builds a new fixture object for each test, so a fault or setting does not reach the
  // next one.
  Server server{kModel};
};

TEST_F(Process, VerifyWritesExactBytesOnTheChosenStreamsAndExitsOne) {
  set("verify.stream", "split");
  set("crlf", "yes");
  // The split setting sends MISSING lines to standard output and BAD lines to standard error;
  // --only MISSING does not hold back the BAD line.
  const ChildOutcome o = dv({"verify", "-q", "--only", "MISSING", "//depot/..."});
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "//depot/main/a.c#2 - MISSING!\r\n//depot/main/c.c#1 - MISSING!\r\n//depot/main/c.c#2 "
            "- MISSING!\r\n");
  EXPECT_EQ(o.err, "//depot/main/b.c#1 - BAD!\r\n");
}

TEST_F(Process, DieEndsTheProcessByASignalInTheMiddleOfALine) {
  // With 1, one whole line comes out and the second stops after its directory part.
  fault({"verify", "die", "1"});
  const ChildOutcome o = dv({"verify", "-q", "//depot/..."});
  EXPECT_TRUE(endedByKill(o)) << o.exited << " " << o.status << " " << o.signal;
  EXPECT_EQ(o.out, "//depot/main/a.c#2 - MISSING!\n//depot/main/");
}

TEST_F(Process, HangWaitsUntilKilledAfterFlushingWhatCameBefore) {
  // The hang follows one line. That line must be flushed first, because SIGKILL at 1500 ms would
  // lose anything still buffered in the child.
  fault({"sizes", "hang", "1"});
  const ChildOutcome o = dv({"sizes", "//depot/..."}, {}, 1500);
  EXPECT_TRUE(o.timedOut);
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.out, "//depot/main/a.c#2 1000 bytes\n");
}

TEST_F(Process, ALongLineExceedsTheReadersLimit) {
  fault({"verify", "long-line"});
  const ChildOutcome o = dv({"verify", "-q", "//depot/..."});
  ASSERT_TRUE(o.exited);
  // The position of the first newline is the length of the first line, here above 4 MiB (4194304
  // bytes).
  EXPECT_GT(o.out.find('\n'), std::size_t{4} << 20);
  EXPECT_TRUE(o.out.ends_with("//depot/main/c.c#2 - MISSING!\n"));
}

TEST_F(Process, DripStillDeliversEveryLine) {
  fault({"verify", "drip", "20"});
  const auto start = std::chrono::steady_clock::now();
  const ChildOutcome o = dv({"verify", "-q", "//depot/..."});
  // Four lines at 20 ms each give the 80 ms; there is no upper bound, so a slow machine does not
  // fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 4);
}

TEST_F(Process, TheServerComesFromTheEnvironmentWithoutMinusP) {
  // Calls runChild directly, since dv would add -p.
  const ChildOutcome o = runChild({"sizes", "-s", "//depot/..."}, {"DVSIM_SERVER=" + server.dir()});
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.out, "//depot/... 3 files 3000 bytes\n");
  const ChildOutcome none =
      runChild({"sizes", "-s", "//depot/..."}, {"DVSIM_SERVER=" + server.temp().file("none")});
  EXPECT_EQ(none.status, 1);
}

TEST_F(Process, TheClockCanBeSetSoTransfersEndWithoutWaiting) {
  // The second entry ends in a carriage return, as in a CRLF batch file; the expected report shows
  // the path without it.
  const std::string batch = server.batch({"//depot/main/a.c#2", "//depot/main/b.c#1\r"});
  const ChildOutcome o =
      dv({"-x", batch, "verify", "-qt", "--only", "MISSING"}, {"DVSIM_NOW=1800000000"});
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "//depot/main/a.c#2 - MISSING! (transfer scheduled)\n//depot/main/b.c#1 - BAD! "
            "(transfer scheduled)\n");
  // Half of the 1000 ms has passed, so both transfers still run: 2 x 1000 bytes is 1.95K, shown as
  // 2.0K. At exactly 1000 ms both have ended.
  EXPECT_EQ(dv({"pull", "-lsh"}, {"DVSIM_NOW=1800000000.5"}).out,
            "File transfers: 2 active/2 total, bytes: 2.0K active/2.0K total.\n");
  EXPECT_EQ(dv({"pull", "-lsh"}, {"DVSIM_NOW=1800000001"}).out,
            "File transfers: 0 active/0 total, bytes: 0.0B active/0.0B total.\n");
  EXPECT_EQ(
      dv({"verify", "-q", "//depot/main/a.c", "//depot/main/b.c"}, {"DVSIM_NOW=1800000001"}).out,
      "");
}

TEST_F(Process, ManyProcessesSchedulingAtOnceLoseNoTransfer) {
  // A transfer takes 100000 seconds here, so none ends during the test and the queue total counts
  // every one scheduled.
  Server big(Server::Generate{}, {"--revisions", "4000", "--missing", "0.1", "--seed", "5", "--set",
                                  "pull.ms-per-transfer=100000000"});
  std::vector<std::string> revisions;
  const Outcome all = big.run({"verify", "-q", "//depot/..."});
  for (const auto line : corvane::split(all.err, '\n')) {
    if (!line.empty()) {
      revisions.emplace_back(line.substr(0, line.find(' ')));
    }
  }
  ASSERT_GT(revisions.size(), 300u);
  constexpr std::size_t kProcesses = 10;
  std::vector<std::string> batches;
  for (std::size_t p = 0; p < kProcesses; ++p) {
    std::vector<std::string> mine;
    for (std::size_t i = 0; i < revisions.size(); ++i) {
      // Process p leaves out each third revision. Revision 0 is skipped by processes 0, 3, 6 and 9
      // and sent by the other six, so each revision is contended by six or seven processes.
      if ((i + p) % 3 != 0) {
        mine.push_back(revisions[i]);
      }
    }
    batches.push_back(big.batch(mine));
  }
  std::vector<ChildOutcome> results(kProcesses);
  {
    // The jthreads join at the end of this block, so results is complete before it is read; each
    // thread writes only its own element.
    std::vector<std::jthread> threads;
    for (std::size_t p = 0; p < kProcesses; ++p) {
      threads.emplace_back([&, p] {
        results[p] =
            runChild({"-p", big.dir(), "-x", batches[p], "verify", "-qt", "--only", "MISSING"});
      });
    }
  }
  std::multiset<std::string> scheduled;
  for (const auto& r : results) {
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;  // every batch reports, on standard error
    for (const auto line : corvane::split(r.err, '\n')) {
      if (line.ends_with("(transfer scheduled)")) {
        scheduled.emplace(line.substr(0, line.find(' ')));
      }
    }
  }
  // The multiset counts every scheduled line and the set counts distinct revisions. Both must
  // match: a smaller multiset means a lost transfer, a smaller set one scheduled twice.
  EXPECT_EQ(scheduled.size(), revisions.size());
  EXPECT_EQ(std::set<std::string>(scheduled.begin(), scheduled.end()).size(), revisions.size());
  EXPECT_NE(big.run({"pull", "-ls"}).out.find("/" + std::to_string(revisions.size()) + " total,"),
            std::string::npos);
}

// On Windows the arguments come from the UTF-16 command line, not the ANSI
// code page: a server directory and a path with a character that code page
// lacks reach dvsim whole (through the code page, the directory could not be
// made, and the path would match nothing).
TEST(ProcessArguments, KeepEveryCharacter) {
  corvane::testing::TempDir dir;
  const std::string name = "dir one/\xce\xbb \xc3\xa9.c";
  // The path is quoted because it holds spaces, which otherwise separate the words of a model
  // line.
  const std::string model = dir.write("model.txt",
                                      "set verify.format short\nset verify.stream stdout\n"
                                      "depot depot local\n\"//depot/" +
                                          name + "\" ok missing\n");
  const std::string server =
      corvane::platform::joinPath(dir.path().string(), "server \xce\xbb \xc3\xa9");
  const ChildOutcome made = runChild({"init", server, "--from", model}, {}, 60000);
  ASSERT_TRUE(made.exited);
  ASSERT_EQ(made.status, 0) << made.err;
  // A char8_t string makes filesystem::path read the bytes as UTF-8; on Windows a plain char
  // string would go through the code page.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(server.data()), server.size()))));
  const ChildOutcome o = runChild({"-p", server, "verify", "-q", "//depot/" + name}, {}, 60000);
  ASSERT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "//depot/" + name + "#2 - MISSING!\n");
}

}  // namespace
}  // namespace dvsim::testing
