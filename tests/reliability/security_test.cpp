// What a hostile or careless input cannot do: reach a shell, turn text from
// an input file or from server output into a client option, or make the log
// show a secret. What a client inherits and who may read our temporary files
// is checked in security_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checks.h"
#include "harness.h"
#include "security.h"

namespace corvane::reliability {
namespace {

TEST_F(Security, NoShellSeesTheArguments) {
  // A shell would write its file into the working directory of the run.
  const std::string paths = ws_.write("paths.txt", "//depot/...\n");
  RunOptions options;
  options.cwd = ws_.path("cwd");
  std::filesystem::create_directories(options.cwd);
  const Outcome o = discover(paths, {}, options);
  ASSERT_TRUE(o.succeeded()) << o.describe();
  EXPECT_FALSE(testing::readFile(output_).empty());
  EXPECT_EQ(filesBelow(options.cwd), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(ws_.path("pwned")));
}

TEST_F(Security, PathListFieldsThatAreNotDepotPathsNeverReachTheClient) {
  // A field that is not a depot path is refused before its line is handed
  // out, whatever white space separates it; the client never sees it.
  const std::vector<std::string> lines = {
      "//depot/... -x",
      "--only //depot/...",
      "//depot/...\t-p",
      "//depot/...\xc2\xa0-u",
      "//depot/... @args",
      "-",
      "//depot/...\xe3\x80\x80--help",
      // A quoted spec is judged as decoded, and only whole.
      "\"-x\"",
      "//depot/... \"--only\"",
      "\"//depot/...\"-p",
      "\"//depot/... -x",
      "\"\\x2d-help\"",
      "\"\\u002dx //depot/...\"",
      "\"\\\\\\\\server\\\\x\"",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const std::string paths = ws_.write("paths.txt", line + "\n");
    const Outcome o = discover(paths);
    expectFailure(o,
                  "discover missing revisions: discovery input contains an invalid depot path: \"");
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
  EXPECT_NE(o.err.find(" -u admin verify -q --only MISSING //depot/..."), std::string::npos)
      << o.err;
  for (const std::string& text : {o.out, o.err, testing::readFile(output_)}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace corvane::reliability
