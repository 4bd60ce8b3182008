// POSIX only: signals, permission bits, descriptors in /proc and zombies.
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

using corvane::testing::TempDir;
using corvane::testing::testChildPath;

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

TEST(ProcessPosix, ReportsTheSignalAChildDiedOf) {
  struct Case {
    int signal;
    const char* text;
  };
  for (const Case& c : {Case{9, "signal: killed"}, Case{15, "signal: terminated"}}) {
    const std::string action = "signal:" + std::to_string(c.signal);
    SCOPED_TRACE(action);
    Result<Child> child = Child::start(Cancel::background(), {testChildPath(), {action}});
    ASSERT_TRUE(child);
    const ExitInfo info = child->wait();
    EXPECT_EQ(info.how, ExitInfo::How::Killed);
    EXPECT_EQ(info.code, c.signal);
    EXPECT_FALSE(info.killedByHandle);
    child->kill();  // after the reap: must not signal anything

    const Captured captured = runCaptured(Cancel::background(), testChildPath(), {action});
    ASSERT_FALSE(captured.status);
    EXPECT_EQ(captured.status.error().text(), c.text);
    EXPECT_EQ(captured.status.error().kind(), ErrorKind::Process);
  }
}

TEST(ProcessPosix, StartFailuresCarryTheSystemsReason) {
  TempDir dir;
  const std::string notExecutable = dir.write("plain.txt", "text");
  ::chmod(notExecutable.c_str(), 0644);
  struct Case {
    std::string program;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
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

TEST(ProcessPosix, ForgottenChildrenAreReaped) {
  {
    Result<Child> a = Child::start(Cancel::background(), {testChildPath(), {"hang"}});
    Result<Child> b = Child::start(Cancel::background(), {testChildPath(), {"hang"}});
    ASSERT_TRUE(a && b);
    Child moved = std::move(*b);
  }
  EXPECT_FALSE(hasChildren());
}

TEST(ProcessPosix, NoDescriptorLeaksOrZombiesWhenStartedConcurrently) {
  // A descriptor opened without close-on-exec must not reach children either.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  const int before = openDescriptorCount();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 25; ++i) {
          const Captured c = runCaptured(Cancel::background(), testChildPath(), {"fds", "sleep:1"});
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
