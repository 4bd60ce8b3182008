#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "../../support/testchild.h"
#include "../testlib/temp_dir.h"

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

Captured runChild(const std::vector<std::string>& args,
                  const Cancel& cancel = Cancel::background()) {
  return runCaptured(cancel, testChildPath(), args);
}

std::string readAll(ReadPipe& pipe) {
  std::string out;
  char buffer[4096];
  for (;;) {
    Result<std::size_t> n = pipe.read(buffer, sizeof buffer);
    if (!n || *n == 0) {
      return out;
    }
    out.append(buffer, *n);
  }
}

int openDescriptorCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// True while this process has any child, running or not yet reaped. Asks
// without reaping, so it hides nothing from the code under test.
bool hasChildren() {
  siginfo_t si{};
  return ::waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

TEST(Process, CombinedOutputKeepsArrivalOrder) {
  const Captured c = runChild({"out:one\n", "err:two\n", "out:three\n", "err:four"});
  ASSERT_TRUE(c.status) << c.status.error().text();
  EXPECT_EQ(c.output, "one\ntwo\nthree\nfour");
}

TEST(Process, ChildSeesEmptyStdinAndInheritsEnvironmentAndDirectory) {
  ScopedEnv env("CORVANE_PROCESS_TEST", "inherited value");
  const Captured c = runChild({"read-stdin", "env:CORVANE_PROCESS_TEST", "cwd", "echo-argv",
                               "two words", ""});
  ASSERT_TRUE(c.status) << c.status.error().text();
  EXPECT_EQ(c.output, "stdin: 0 bytes\ninherited value\n" +
                          std::filesystem::current_path().string() +
                          "\nread-stdin\nenv:CORVANE_PROCESS_TEST\ncwd\necho-argv\ntwo words\n\n");
}

TEST(Process, SeparateModeHandsBackEachStreamOnItsOwnPipe) {
  // More than a pipe holds on each stream: reading one while the other fills
  // up would block the child for ever.
  const std::string big(100 * 1024, 'e');
  Result<Child> child = Child::start(
      Cancel::background(), {.program = testChildPath(),
                             .args = {"err:" + big, "out:to stdout", "err:\nend"},
                             .output = OutputMode::Separate});
  ASSERT_TRUE(child) << child.error().text();
  std::string errors;
  std::jthread errReader([&] { errors = readAll(child->errors()); });
  const std::string output = readAll(child->output());
  errReader.join();
  EXPECT_TRUE(child->wait().success());
  EXPECT_EQ(output, "to stdout");
  EXPECT_EQ(errors, big + "\nend");
}

TEST(Process, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> args;
    ExitInfo::How how;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {{"exit:0"}, ExitInfo::How::Exited, 0, nullptr},
      {{"out:x", "exit:2"}, ExitInfo::How::Exited, 2, "exit status 2"},
      {{"signal:9"}, ExitInfo::How::Killed, 9, "signal: killed"},
      {{"signal:15"}, ExitInfo::How::Killed, 15, "signal: terminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Result<Child> child = Child::start(Cancel::background(), {testChildPath(), c.args});
    ASSERT_TRUE(child);
    (void)readAll(child->output());
    const ExitInfo info = child->wait();
    EXPECT_EQ(info.how, c.how);
    EXPECT_EQ(info.code, c.code);
    EXPECT_FALSE(info.killedByHandle);
    const ExitInfo again = child->wait();
    EXPECT_EQ(again.code, info.code);
    child->kill();  // after the reap: must not signal anything

    const Captured captured = runChild(c.args);
    if (c.text == nullptr) {
      EXPECT_TRUE(captured.status);
    } else {
      ASSERT_FALSE(captured.status);
      EXPECT_EQ(captured.status.error().text(), c.text);
      EXPECT_EQ(captured.status.error().kind(), ErrorKind::Process);
    }
  }
}

TEST(Process, StartFailuresNameTheProgramAndTellNotFoundApart) {
  TempDir dir;
  const std::string notExecutable = dir.write("plain.txt", "text");
  ::chmod(notExecutable.c_str(), 0644);
  struct Case {
    std::string program;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"corvane-no-such-program", ErrorKind::NotFound,
       "start \"corvane-no-such-program\": executable file not found on the search path"},
      {dir.file("missing"), ErrorKind::NotFound,
       "start \"" + dir.file("missing") + "\": No such file or directory"},
      {notExecutable, ErrorKind::Process, "start \"" + notExecutable + "\": Permission denied"},
  };
  for (const Case& c : cases) {
    const Captured captured = runCaptured(Cancel::background(), c.program, {});
    ASSERT_FALSE(captured.status);
    EXPECT_EQ(captured.status.error().kind(), c.kind);
    EXPECT_EQ(captured.status.error().text(), c.text);
  }
}

TEST(Process, EndedHandleStartsNoChild) {
  TempDir dir;
  const std::string record = dir.file("record.txt");
  ScopedEnv env("CORVANE_TESTCHILD_RECORD", record);
  const Cancel cancelled = Cancel::background().withCancel();
  cancelled.cancel();
  const Cancel expired = Cancel::background().withTimeout(0s);
  for (const auto& [cancel, kind] : {std::pair{cancelled, ErrorKind::Cancelled},
                                     std::pair{expired, ErrorKind::DeadlinePassed}}) {
    const Captured c = runChild({"out:x"}, cancel);
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().kind(), kind);
    EXPECT_EQ(c.output, "");
  }
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_TRUE(runChild({"out:x"}).status);
  EXPECT_TRUE(std::filesystem::exists(record));  // the record itself works
}

TEST(Process, HandleEndKillsTheChild) {
  const Cancel cancel = Cancel::background().withTimeout(100ms);
  Result<Child> child = Child::start(cancel, {testChildPath(), {"out:started\n", "hang"}});
  ASSERT_TRUE(child);
  EXPECT_EQ(readAll(child->output()), "started\n");  // EOF arrives with the kill
  const ExitInfo info = child->wait();
  EXPECT_EQ(info.how, ExitInfo::How::Killed);
  EXPECT_TRUE(info.killedByHandle);
  EXPECT_EQ(exitError(info).text(), "signal: killed");
  EXPECT_TRUE(cancel.deadlinePassed());
}

TEST(Process, KillFromAnotherThreadWhileWaitingAndDestructorReaps) {
  {
    Result<Child> child = Child::start(Cancel::background(), {testChildPath(), {"hang"}});
    ASSERT_TRUE(child);
    std::jthread killer([&] {
      std::this_thread::sleep_for(20ms);
      child->kill();
    });
    const ExitInfo info = child->wait();
    EXPECT_EQ(info.how, ExitInfo::How::Killed);
    EXPECT_FALSE(info.killedByHandle);
  }
  {
    // Forgotten children are killed and reaped when their object goes.
    Result<Child> a = Child::start(Cancel::background(), {testChildPath(), {"hang"}});
    Result<Child> b = Child::start(Cancel::background(), {testChildPath(), {"hang"}});
    ASSERT_TRUE(a && b);
    Child moved = std::move(*b);
  }
  EXPECT_FALSE(hasChildren());
}

TEST(Process, NoDescriptorLeaksOrZombiesWhenStartedConcurrently) {
  // A descriptor opened without close-on-exec must not reach children either.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  const int before = openDescriptorCount();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 25; ++i) {
          const Captured c = runChild({"fds", "sleep:1"});
          EXPECT_TRUE(c.status);
          EXPECT_EQ(c.output, "fds: 0 1 2\n");
        }
      });
    }
  }
  ::close(stray);
  EXPECT_EQ(openDescriptorCount(), before - 1);
  EXPECT_FALSE(hasChildren());
}

}  // namespace
}  // namespace corvane::platform
