#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../support/testchild.h"
#include "../testlib/temp_dir.h"
#include "platform/process_backend.h"
#include "util/format.h"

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

// Reads like a consumer that stalls (a slow disk, a loaded machine) on its
// first two pieces, by when the child has ended.
std::string readStalling(ReadPipe& pipe) {
  std::string out;
  char buffer[4096];
  for (int piece = 0;; ++piece) {
    Result<std::size_t> n = pipe.read(buffer, sizeof buffer);
    EXPECT_TRUE(n) << n.error().text();
    if (!n || *n == 0) {
      return out;
    }
    out.append(buffer, *n);
    if (piece < 2) {
      std::this_thread::sleep_for(300ms);
    }
  }
}

TEST(Process, CombinedOutputKeepsArrivalOrder) {
  const Captured c = runChild({"out:one\n", "err:two\n", "out:three\n", "err:four"});
  ASSERT_TRUE(c.status) << c.status.error().text();
  EXPECT_EQ(c.output, "one\ntwo\nthree\nfour");
}

TEST(Process, ChildSeesEmptyStdinAndInheritsEnvironmentAndDirectory) {
  ScopedEnv env("CORVANE_PROCESS_TEST", "inherited value");
  const Captured c =
      runChild({"read-stdin", "env:CORVANE_PROCESS_TEST", "cwd", "echo-argv", "two words", ""});
  ASSERT_TRUE(c.status) << c.status.error().text();
  EXPECT_EQ(c.output, "stdin: 0 bytes\ninherited value\n" +
                          std::filesystem::current_path().string() +
                          "\nread-stdin\nenv:CORVANE_PROCESS_TEST\ncwd\necho-argv\ntwo words\n\n");
}

TEST(Process, SeparateModeHandsBackEachStreamOnItsOwnPipe) {
  // More than a pipe holds on each stream: reading one while the other fills
  // up would block the child for ever. (From a file: a Windows command line
  // holds at most 32767 characters.)
  TempDir dir;
  const std::string big(100 * 1024, 'e');
  const std::string bigFile = dir.write("big.txt", big);
  Result<Child> child = Child::start(Cancel::background(),
                                     {.program = testChildPath(),
                                      .args = {"err-file:" + bigFile, "out:to stdout", "err:\nend"},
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
      {{"out:x", "exit:255"}, ExitInfo::How::Exited, 255, "exit status 255"},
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

TEST(Process, MissingProgramsAreNotFoundAndNamed) {
  TempDir dir;
  const std::string missing = dir.file("missing");
  for (const std::string& program : {std::string("corvane-no-such-program"), missing}) {
    const Captured captured = runCaptured(Cancel::background(), program, {});
    ASSERT_FALSE(captured.status);
    EXPECT_EQ(captured.status.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(captured.status.error().text().rfind("start " + quote(program) + ": ", 0), 0u)
        << captured.status.error().text();
  }
  EXPECT_EQ(runCaptured(Cancel::background(), "corvane-no-such-program", {}).status.error().text(),
            "start \"corvane-no-such-program\": executable file not found on the search path");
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
  // EOF arrives with the kill. A slow start (an emulator, a loaded machine)
  // may be killed before its first write, which shows nothing else here.
  const std::string output = readAll(child->output());
  EXPECT_TRUE(output == "started\n" || output.empty()) << output;
  const ExitInfo info = child->wait();
  EXPECT_EQ(info.how, ExitInfo::How::Killed);
  EXPECT_TRUE(info.killedByHandle);
  EXPECT_EQ(exitError(info).text(), "signal: killed");
  EXPECT_TRUE(cancel.deadlinePassed());
}

// A client may be a wrapper that runs the real client without replacing
// itself, or may leave a helper running: what it started belongs to its call.
// A kill and a deadline end all of it, and so does the client's own end, so a
// descendant holding the pipe can hold the call neither past its deadline nor
// past the client's exit.
TEST(Process, WhatTheChildStartedEndsWithItsCall) {
  using corvane::testing::processEnds;
  using corvane::testing::spawnedPid;
  {
    Result<Child> child =
        Child::start(Cancel::background(), {testChildPath(), {"spawn-wait:hang"}});
    ASSERT_TRUE(child);
    std::string seen;
    char buffer[256];
    while (seen.find('\n') == std::string::npos) {
      Result<std::size_t> n = child->output().read(buffer, sizeof buffer);
      ASSERT_TRUE(n && *n > 0);
      seen.append(buffer, *n);
    }
    child->kill();
    EXPECT_EQ(child->wait().how, ExitInfo::How::Killed);
    EXPECT_EQ(readAll(child->output()), "");
    EXPECT_TRUE(processEnds(spawnedPid(seen))) << "the wrapper's client outlived the kill";
  }
  {
    const auto start = std::chrono::steady_clock::now();
    const Captured c = runChild({"spawn-wait:hang"}, Cancel::background().withTimeout(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s)
        << "the deadline waited for the wrapper's client";
    ASSERT_FALSE(c.status);
    EXPECT_EQ(c.status.error().text(), "signal: killed");
    EXPECT_TRUE(processEnds(spawnedPid(c.output)));
  }
  {
    // The helper hangs and holds the pipe; the client itself is done.
    const auto start = std::chrono::steady_clock::now();
    const Captured c = runChild({"spawn:hang", "out:done\n"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the call waited for the helper";
    ASSERT_TRUE(c.status) << c.status.error().text();
    EXPECT_TRUE(c.output.ends_with("done\n")) << c.output;
    EXPECT_TRUE(processEnds(spawnedPid(c.output))) << "the helper outlived its client's call";
  }
}

// What the client wrote before it ended is read in full, however long its
// reader stalls, also while a helper it left behind holds the pipe (without a
// job nothing ends that helper on Windows).
TEST(Process, AnEndedChildsOutputIsReadInFullByAStalledReader) {
  TempDir dir;
  const std::string big(48 * 1024, 'e');
  const std::string bigFile = dir.write("big.txt", big);
  for (const bool withoutJobs : {false, true}) {
    SCOPED_TRACE(withoutJobs ? "without a job" : "in a job");
    detail::startWithoutJobs(withoutJobs);
    Result<Child> child =
        Child::start(Cancel::background(),
                     {testChildPath(), {"spawn:sleep:5000", "out-file:" + bigFile, "out:done\n"}});
    detail::startWithoutJobs(false);
    ASSERT_TRUE(child) << child.error().text();
    const std::string output = readStalling(child->output());
    EXPECT_TRUE(child->wait().success());
    EXPECT_TRUE(output.ends_with("\n" + big + "done\n"))
        << output.size() << " bytes: " << output.substr(0, 40);
  }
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
}

TEST(Process, ConcurrentStartsNeverHandOnePipeToAnotherChild) {
  // A child that inherited another child's write end keeps that reader from
  // seeing the end of output for as long as it runs. Children that hang are
  // started among quick ones, so any such leak stalls a quick capture; the
  // hanging ones are killed after a generous wait, which unblocks it again.
  std::mutex mutex;
  std::condition_variable quickDone;
  int quickRunning = 4;
  std::vector<Child> hanging;
  std::atomic<bool> stopStarting = false;
  {
    std::jthread starter([&] {
      for (int i = 0; i < 16 && !stopStarting; ++i) {
        Result<Child> child = Child::start(Cancel::background(), {testChildPath(), {"hang"}});
        ASSERT_TRUE(child);
        std::lock_guard lock(mutex);
        hanging.push_back(std::move(*child));
      }
    });
    std::vector<std::jthread> quick;
    for (int t = 0; t < quickRunning; ++t) {
      quick.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          const Captured c = runChild({"out:quick", "sleep:1"});
          EXPECT_TRUE(c.status);
          EXPECT_EQ(c.output, "quick");
        }
        std::lock_guard lock(mutex);
        --quickRunning;
        quickDone.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    const bool finished = quickDone.wait_for(lock, 90s, [&] { return quickRunning == 0; });
    EXPECT_TRUE(finished) << "a quick child's output did not end while others hung";
    stopStarting = true;
    lock.unlock();
    starter.join();
    lock.lock();
    for (Child& c : hanging) {
      c.kill();
    }
  }
  for (Child& c : hanging) {
    EXPECT_EQ(c.wait().how, ExitInfo::How::Killed);
  }
}

}  // namespace
}  // namespace corvane::platform
