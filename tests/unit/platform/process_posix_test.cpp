// POSIX only: signals, permission bits, descriptors in /proc and zombies.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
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

// corvane blocks the interrupts in every thread and ignores SIGPIPE; a client
// must not inherit either. It leads a session of its own: a group that a kill
// ends whole, and no controlling terminal, so a prompt on /dev/tty fails.
TEST(ProcessPosix, AChildLeadsASessionOfItsOwnWithEverySignalAtItsDefault) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigset_t oldMask;
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &oldMask);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {};
  ::sigaction(SIGPIPE, &ignore, &oldPipe);
  const Captured c = runCaptured(
      Cancel::background(), "/bin/sh",
      // The shell's own mask changes while it forks, so its commands, which
      // inherit mask and ignored signals through exec, are asked.
      {"-c", "grep -E 'Sig(Blk|Ign)' /proc/self/status; echo $$ $(cut -d' ' -f6 /proc/self/stat); "
             "if (exec </dev/tty) 2>/dev/null; then echo terminal; else echo no terminal; fi"});
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ASSERT_TRUE(c.status) << c.status.error().text();
  std::istringstream lines(c.output);
  std::string label;
  std::string blocked;
  std::string ignored;
  std::string pid;
  std::string session;
  std::string terminal;
  lines >> label >> blocked >> label >> ignored >> pid >> session;
  std::getline(lines >> std::ws, terminal);
  // Signals 1 to 31; the C library keeps its own two above them ignored.
  EXPECT_EQ(std::stoull(blocked, nullptr, 16) & 0x7fffffffULL, 0u) << c.output;
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffULL, 0u) << c.output;
  EXPECT_EQ(session, pid) << c.output;
  EXPECT_EQ(terminal, "no terminal") << c.output;
}

// A descendant that left the child's group (a daemon it started) cannot be
// ended with it; once the child has ended, the call stops reading soon after
// what the child wrote is read.
TEST(ProcessPosix, ACallEndsSoonAfterItsChildThoughAStrangerHoldsThePipe) {
  TempDir dir;
  const std::string started = dir.file("started");
  // The stranger has left the group before the child ends: it wrote its pid.
  const std::string script =
      "setsid sh -c 'echo $$ > \"$1\"; exec \"$0\" hang' \"$0\" \"$1\" & "
      "while [ ! -s \"$1\" ]; do sleep 0.01; done; echo done";
  const auto start = std::chrono::steady_clock::now();
  const Captured c =
      runCaptured(Cancel::background(), "/bin/sh", {"-c", script, testChildPath(), started});
  const auto took = std::chrono::steady_clock::now() - start;
  const long stranger = std::stol(corvane::testing::readFile(started));
  EXPECT_TRUE(corvane::testing::processRunning(stranger));
  ::kill(static_cast<pid_t>(stranger), SIGKILL);
  ASSERT_TRUE(c.status) << c.status.error().text();
  EXPECT_EQ(c.output, "done\n");
  EXPECT_LT(took, std::chrono::seconds(5));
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
