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
      {"-c",
       "grep -E 'Sig(Blk|Ign)' /proc/self/status; echo $$ $(cut -d' ' -f6 /proc/self/stat); "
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
// what the child wrote is read, whether the stranger holds the pipe silently
// or keeps it full, and however long the reader stalls meanwhile.
TEST(ProcessPosix, ACallEndsSoonAfterItsChildThoughAStrangerHoldsThePipe) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string started = dir.file("started");
  const std::string big(48 * 1024, 'e');
  const std::string bigFile = dir.write("big.txt", big);
  // More than the default pipe holds, in a pipe the client made larger.
  const std::string bigger(600 * 1024, 'e');
  const std::string biggerFile = dir.write("bigger.txt", bigger);
  struct Case {
    const char* name;
    const char* stranger;
    std::string clientOutput;
    const char* clientFirst;  // an action of the client's before its output
    bool stall;
  };
  const Case cases[] = {
      {"silent", "hang", "", "", false},
      {"silent, a stalled reader", "hang", bigFile, "", true},
      {"silent, a stalled reader, a larger pipe", "hang", biggerFile, "pipe-size:1048576", true},
      {"flooding, a stalled reader", "flood:20000", bigFile, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(started);
    // The stranger has left the group before the child writes and ends: it
    // wrote its pid. The child is the shell, or what it execs.
    const std::string script =
        "setsid sh -c 'echo $$ > \"$1\"; exec \"$0\" \"$2\"' \"$0\" \"$1\" \"$2\" & "
        "while [ ! -s \"$1\" ]; do sleep 0.01; done; "
        "if [ -n \"$4\" ]; then exec \"$0\" \"$3\" \"out-file:$4\" 'out:done\\n'; fi; echo done";
    const auto start = std::chrono::steady_clock::now();
    Result<Child> child = Child::start(
        Cancel::background(),
        {"/bin/sh",
         {"-c", script, testChildPath(), started, c.stranger, c.clientFirst, c.clientOutput}});
    ASSERT_TRUE(child) << child.error().text();
    std::string output;
    char buffer[4096];
    for (int piece = 0;; ++piece) {
      Result<std::size_t> n = child->output().read(buffer, sizeof buffer);
      ASSERT_TRUE(n) << n.error().text();
      if (*n == 0) {
        break;
      }
      for (std::size_t i = 0; i < *n; ++i) {
        if (buffer[i] != 'x') {
          output += buffer[i];
        }
      }
      if (c.stall && piece < 2) {
        std::this_thread::sleep_for(300ms);
      }
    }
    const ExitInfo info = child->wait();
    const auto took = std::chrono::steady_clock::now() - start;
    const long stranger = std::stol(corvane::testing::readFile(started));
    EXPECT_TRUE(corvane::testing::processRunning(stranger));
    ::kill(static_cast<pid_t>(stranger), SIGKILL);
    EXPECT_TRUE(info.success());
    const std::string& wrote = c.clientOutput == bigFile      ? big
                               : c.clientOutput == biggerFile ? bigger
                                                              : std::string();
    EXPECT_TRUE(output == wrote + "done\n") << output.size() << " bytes of " << wrote.size() + 5;
    EXPECT_LT(took, 5s);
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
