// Windows only: arguments through a real command line and the child's C
// runtime, programs found on PATH, and exit codes of a Windows child.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../../support/testchild.h"
#include "../testlib/temp_dir.h"
#include "platform/process_backend.h"
#include "util/format.h"

namespace corvane::platform {
namespace {

using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

TEST(ProcessWin32, EveryArgumentArrivesUnchanged) {
  const std::vector<std::string> nasty = {
      "",
      " ",
      "two words",
      "\"",
      "\"\"",
      "say \"hi\"",
      "trailing\\",
      "trailing space \\",
      "C:\\Program Files\\",
      "\\\\server\\share\\dir\\",
      "\\\"",
      "a\\\\\"b",
      "back\\\\\\slashes\\\\",
      "tab\tinside",
      "line\nend",
      "%PATH%",
      "^&|<>()",
      "*.txt",
      "-p",
      "\xc3\xa9t\xc3\xa9",                      // é
      "\xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac",  // CJK, euro sign
      "\xf0\x9f\x98\x80",                       // outside the BMP: a surrogate pair in UTF-16
  };
  std::vector<std::string> args = {"echo-argv"};
  args.insert(args.end(), nasty.begin(), nasty.end());
  const Captured c = runCaptured(Cancel::background(), testChildPath(), args);
  ASSERT_TRUE(c.status) << c.status.error().text();
  std::string want;
  for (const std::string& a : args) {
    want += a + "\n";
  }
  EXPECT_EQ(c.output, want);
}

TEST(ProcessWin32, BareNamesAreFoundOnPathWithAnExecutableSuffix) {
  TempDir dir;
  const std::filesystem::path first = dir.path() / "first dir";
  const std::filesystem::path second = dir.path() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  // Earlier on PATH, but nothing CreateProcess starts by itself: a file
  // without a suffix (a shell script, say) and a batch file.
  dir.write("first dir/corvane-fake-dv", "#!/bin/sh\n");
  dir.write("first dir/corvane-fake-dv.bat", "@echo wrong\r\n");
  std::filesystem::copy_file(testChildPath(), second / "corvane-fake-dv.exe");

  const char* oldPath = std::getenv("PATH");
  ScopedEnv path("PATH", "C:\\corvane-no-such-dir;\"" + first.string() + "\";" + second.string() +
                             ";" + (oldPath != nullptr ? oldPath : ""));
  for (const char* name : {"corvane-fake-dv", "corvane-fake-dv.exe", "CORVANE-FAKE-DV"}) {
    const Captured c = runCaptured(Cancel::background(), name, {"out:found"});
    ASSERT_TRUE(c.status) << name << ": " << c.status.error().text();
    EXPECT_EQ(c.output, "found") << name;
  }
  // A path is used as it is, the suffix added the same way.
  const Captured byPath =
      runCaptured(Cancel::background(), (second / "corvane-fake-dv").string(), {"out:by path"});
  ASSERT_TRUE(byPath.status) << byPath.status.error().text();
  EXPECT_EQ(byPath.output, "by path");

  const Captured missing = runCaptured(Cancel::background(), "corvane-fake-dv.bat", {});
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().kind(), ErrorKind::NotFound);
  // Named by its path, a batch file is refused rather than run by a shell.
  const std::string batch = (first / "corvane-fake-dv.bat").string();
  const Captured refused = runCaptured(Cancel::background(), batch, {"x"});
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().kind(), ErrorKind::Process);
  EXPECT_EQ(refused.status.error().text(),
            "start " + quote(batch) + ": a batch file runs only through a shell, and none is used");
  EXPECT_EQ(refused.output, "");
}

TEST(ProcessWin32, ACommandLineTooLongForWindowsIsRefused) {
  const std::string path = testChildPath();
  // The program in quotes, a blank, the argument: 32766 characters fit (and
  // the terminating NUL).
  const std::size_t fits = 32766 - (path.size() + 3);
  const Captured longest =
      runCaptured(Cancel::background(), path, {"out:" + std::string(fits - 4, 'x')});
  ASSERT_TRUE(longest.status) << longest.status.error().text();
  EXPECT_EQ(longest.output.size(), fits - 4);

  const Captured tooLong =
      runCaptured(Cancel::background(), path, {"out:" + std::string(fits - 3, 'x')});
  ASSERT_FALSE(tooLong.status);
  EXPECT_EQ(tooLong.status.error().kind(), ErrorKind::Process);
  EXPECT_EQ(tooLong.status.error().text(),
            "start " + quote(path) + ": command line of 32767 characters, at most 32766 fit");
}

TEST(ProcessWin32, TheWorkingDirectoryIsNotSearched) {
  TempDir dir;
  std::filesystem::copy_file(testChildPath(), dir.path() / "corvane-cwd-dv.exe");
  std::error_code ec;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const Captured c = runCaptured(Cancel::background(), "corvane-cwd-dv", {});
  const Captured relative = runCaptured(Cancel::background(), ".\\corvane-cwd-dv", {"out:here"});
  std::filesystem::current_path(cwd, ec);
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().text(),
            "start \"corvane-cwd-dv\": executable file not found on the search path");
  ASSERT_TRUE(relative.status) << relative.status.error().text();
  EXPECT_EQ(relative.output, "here");
}

TEST(ProcessWin32, ExitCodesAreReportedInFull) {
  // Only a kill of ours reads as a kill; any other code, the large ones a
  // crashed program ends with included, is an exit status.
  const Captured c = runCaptured(Cancel::background(), testChildPath(), {"exit:137"});
  ASSERT_FALSE(c.status);
  EXPECT_EQ(c.status.error().text(), "exit status 137");

  Result<Child> child = Child::start(Cancel::background(), {testChildPath(), {"exit:-1073741819"}});
  ASSERT_TRUE(child);
  const ExitInfo info = child->wait();
  EXPECT_EQ(info.how, ExitInfo::How::Exited);
  EXPECT_EQ(info.code, -1073741819);  // 0xC0000005
}

// On a host that refuses corvane a job object for its child, nothing ends
// what the child starts; that can hold the call neither past its deadline
// nor past the child's end all the same, also while it keeps writing.
TEST(ProcessWin32, WithoutAJobADescendantHoldsTheCallNoLonger) {
  using namespace std::chrono_literals;
  struct WithoutJobs {
    WithoutJobs() { detail::startWithoutJobs(true); }
    ~WithoutJobs() { detail::startWithoutJobs(false); }
  } withoutJobs;
  // Not ended with the call, the descendant is ended here.
  const auto terminate = [](long pid) {
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
      ::TerminateProcess(h, 1);
      ::CloseHandle(h);
    }
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::chrono::milliseconds> deadline;
    const char* failure;  // empty for success
  };
  // The descendants run for longer than a call may take, but end by
  // themselves should it wait for them after all.
  const Case cases[] = {
      {"the child's end", {"spawn:sleep:20000", "out:done\n"}, std::nullopt, ""},
      {"the child's end, the descendant writing on",
       {"spawn:flood:20000", "out:done\n"},
       std::nullopt,
       ""},
      {"the deadline", {"spawn-wait:sleep:20000"}, 200ms, "signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cancel cancel =
        c.deadline ? Cancel::background().withTimeout(*c.deadline) : Cancel::background();
    // The flood is dropped as it arrives, by a reader slow enough that the
    // descendant keeps the pipe full.
    std::string output;
    const auto start = std::chrono::steady_clock::now();
    const Finished got =
        runStreaming(cancel, testChildPath(), c.args, [&output](std::string_view piece) {
          std::this_thread::sleep_for(10ms);
          for (const char ch : piece) {
            if (ch != 'x') {
              output += ch;
            }
          }
          return ok();
        });
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    terminate(corvane::testing::spawnedPid(output));
    if (*c.failure == '\0') {
      ASSERT_TRUE(got.status) << got.status.error().text();
      EXPECT_TRUE(output.ends_with("done\n")) << output;
    } else {
      ASSERT_FALSE(got.status);
      EXPECT_EQ(got.status.error().text(), c.failure);
    }
  }
}

}  // namespace
}  // namespace corvane::platform
