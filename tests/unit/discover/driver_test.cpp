// The discovery driver over the client played in process and real files in a
// per-test directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../testlib/fake_client.h"
#include "../testlib/temp_dir.h"
#include "discover/discover.h"
#include "platform/files.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::testing::FakeClient;
using corvane::testing::out;
using corvane::testing::readFile;
using corvane::testing::Reply;
using corvane::testing::TempDir;

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view l : split(text, '\n')) {
    lines.emplace_back(l);
  }
  if (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

/// Names below dir left by a discovery: worker files and merged files.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".corvane-")) {
      out.push_back(e.path().string());
    }
  }
  return out;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { client_.logTo(&logger_); }
  /// The scans run so far, each as its arguments joined by spaces.
  [[nodiscard]] std::vector<std::string> scans() const { return client_.calls(); }

  Result<std::int64_t> discover(const std::string& input, const std::string& output,
                                std::int64_t workers, ReplaceOutput replace = ReplaceOutput::No,
                                const Cancel& cancel = Cancel::background(),
                                DiscoverProgress* progress = nullptr) {
    return discoverRevisions(cancel, client_, input, output, workers, replace, "--replace-input",
                             nullptr, progress);
  }

  TempDir dir_;
  StringWriter log_;
  Logger logger_{log_, LogLevel::Info, [] { return LocalTime{}; }};
  FakeClient client_;
};

constexpr const char* kVerify = "verify -q --only MISSING ";

TEST_F(Discovery, PublishesEveryRevisionTheScansReported) {
  client_
      .on(kVerify + std::string("//d/a/..."),
          out("//d/a/1.c#1 - MISSING!\n").err("//d/a/2.c#3 - MISSING!\n").exitWith(1))
      .on(kVerify + std::string("//s/x/... //s/y/..."), out("note\n//s/x/f#2 BAD!\n"))
      .on(kVerify + std::string("//d/b/..."), Reply{});
  // Tabs, CR LF, blank lines, two specs on a line, no LF at the end.
  const std::string input =
      dir_.write("paths.txt", "\t//d/a/...\r\n\n \t \n//s/x/...  //s/y/...\n//d/b/...");
  const std::vector<std::string> want = {"//d/a/1.c#1", "//d/a/2.c#3", "//s/x/f#2"};

  // One worker, as many as lines, many more than lines, and more than any
  // machine could start: workers start as the lines need them.
  for (const std::int64_t workers :
       {std::int64_t{1}, std::int64_t{3}, std::int64_t{40}, std::int64_t{1'000'000'000'000}}) {
    SCOPED_TRACE(workers);
    const std::string output = dir_.file("w" + std::to_string(workers) + "/sub/revs.txt");
    const std::size_t before = scans().size();
    DiscoverProgress figures;
    const Result<std::int64_t> n =
        discover(input, output, workers, ReplaceOutput::No, Cancel::background(), &figures);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 3);
    // What a progress display reads: the lines with specs counted first,
    // each scan done, every revision found, and every worker idle again.
    const DiscoverFigures f = figures.snapshot();
    EXPECT_EQ(f.lines, 3);
    EXPECT_EQ(f.linesDone, 3);
    EXPECT_EQ(f.found, 3);
    EXPECT_LE(f.workers.size(), 3U);
    for (const RunningScan& scan : f.workers) {
      EXPECT_EQ(scan.specs, 0) << scan.spec;
    }
    const std::string text = readFile(output);
    EXPECT_EQ(sortedLines(text), want);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), *n);
    const std::vector<std::string> all = scans();
    std::vector<std::string> ran(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{std::string(kVerify) + "//d/a/...",
                                             std::string(kVerify) + "//d/b/...",
                                             std::string(kVerify) + "//s/x/... //s/y/..."}));
    EXPECT_EQ(temporaries(dir_.path()), std::vector<std::string>{});
    if (platform::kPermissionBits) {
      EXPECT_EQ(fs::status(output).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  // A line the client printed beside a report, with status 0, is kept in the
  // log: one warning for each of the four runs of that job.
  const std::string warning = Logger::formatLine(
      {}, LogLevel::Warning,
      "dv " + std::string(kVerify) +
          "//s/x/... //s/y/... succeeded but printed 1 unrecognised lines; the first: note");
  EXPECT_EQ(log_.text(), warning + warning + warning + warning);
}

TEST_F(Discovery, AnInputOfBlankLinesGivesAnEmptyOutput) {
  const std::string input = dir_.write("paths.txt", "\n  \r\n\t\n");
  const std::string output = dir_.file("revs.txt");
  const Result<std::int64_t> n = discover(input, output, 4);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(fs::exists(output));
  EXPECT_EQ(fs::file_size(output), 0u);
  EXPECT_TRUE(scans().empty());
}

TEST_F(Discovery, ReplacesAnExistingOutputOnlyWhenAllowed) {
  client_.onMatch("*", out("//d/new#1 MISSING\n").exitWith(1));
  const std::string input = dir_.write("paths.txt", "//d/...\n");
  const std::string output = dir_.write("revs.txt", "//d/old#1\n");
  const Result<std::int64_t> n = discover(input, output, 2, ReplaceOutput::Yes);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(readFile(output), "//d/new#1\n");
  EXPECT_EQ(temporaries(dir_.path()), std::vector<std::string>{});
}

// Two discoveries to one output: the one that publishes second keeps the
// first one's list and fails, instead of replacing it without a word.
TEST_F(Discovery, AnOutputThatAppearsDuringTheScansIsKeptAndTheRunFails) {
  const std::string output = dir_.file("revs.txt");
  const std::string theirs = dir_.write("theirs.txt", "//d/theirs#1\n");
  client_.onMatch("*", out("//d/a#1 MISSING\n").exitWith(1).onStart([&](const auto&) {
    fs::copy_file(theirs, output);
  }));
  const std::string input = dir_.write("paths.txt", "//d/...\n");
  const Result<std::int64_t> n = discover(input, output, 2);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "discovery output " + quote(output) +
                                  " already exists; use --replace-input to overwrite it");
  EXPECT_TRUE(n.error().is(ErrorKind::AlreadyExists));
  EXPECT_EQ(readFile(output), "//d/theirs#1\n");
  EXPECT_EQ(temporaries(dir_.path()), std::vector<std::string>{});
}

// Every failure leaves the output as it was (absent, or the old file) and no
// temporary file behind.
TEST_F(Discovery, FailuresLeaveTheOutputAsItWas) {
  struct Case {
    const char* name;
    std::string input = {};  // content of paths.txt; empty: the file does not exist
    std::vector<std::pair<std::string, Reply>> replies = {};  // by pattern, in order
    std::int64_t workers = 2;
    ReplaceOutput replace = ReplaceOutput::No;
    std::function<void(const std::string& output)> prepare = [](const std::string&) {};
    std::function<void(const Error&)> check = {};
    Cancel cancel = Cancel::background();
  };
  const auto text = [](std::string want) {
    return [want](const Error& e) { EXPECT_EQ(e.text(), want); };
  };
  const auto kind = [](ErrorKind k) {
    return [k](const Error& e) { EXPECT_TRUE(e.is(k)) << e.text(); };
  };
  const auto oldOutput = [](const std::string& output) {
    std::ofstream(output, std::ios::binary) << "//d/old#1\n";
  };
  const Cancel cancelled = Cancel::background().withCancel();
  cancelled.cancel();

  const std::vector<Case> cases = {
      {.name = "no workers",
       .input = "//d/...\n",
       .workers = 0,
       .check = text("discovery workers must be positive")},
      {.name = "negative workers",
       .input = "//d/...\n",
       .workers = -3,
       .check = text("discovery workers must be positive")},
      {.name = "a comment line",
       .input = "//d/a/...\n# //d/b/...\n//d/c/...\n",
       .replies = {{"*", Reply{}}},
       .check = text("discovery input contains an invalid depot path: \"#\"")},
      {.name = "a scan fails",
       .input = "//d/a/...\n//d/b/...\n",
       .replies = {{"* //d/a/...", out("//d/a#1 MISSING\n")},
                   {"*", testing::failing("no permission\n")}},
       .check = text("dv verify -q --only MISSING //d/b/...: exit status 1: no permission")},
      {.name = "an input line over 4 MiB",
       .input = "//d/a/...\n//" + std::string(5 << 20, 'x'),
       .replies = {{"*", Reply{}}},
       .check = kind(ErrorKind::LineTooLong)},
      {.name = "no input", .input = "", .check = kind(ErrorKind::NotFound)},
      {.name = "the caller's handle has ended",
       .input = "//d/...\n",
       .replies = {{"*", Reply{}}},
       .check = kind(ErrorKind::Cancelled),
       .cancel = cancelled},
      {.name = "the output exists",
       .input = "",
       .prepare = oldOutput,
       .check =
           [this](const Error& e) {
             EXPECT_EQ(e.text(), "discovery output " + quote(dir_.file("out/revs.txt")) +
                                     " already exists; use --replace-input to overwrite it");
             EXPECT_TRUE(e.is(ErrorKind::AlreadyExists));
           }},
      {.name = "replace on and a scan fails",
       .input = "//d/...\n",
       .replies = {{"*", out("//d/a#1 MISSING\n").exitWith(2)}},
       .replace = ReplaceOutput::Yes,
       .prepare = oldOutput,
       .check = kind(ErrorKind::Process)},
      // The old output survives a failed rename: here the target is a
      // directory with a file in it, which no rename can replace.
      {.name = "replace on and the rename fails",
       .input = "//d/...\n",
       .replies = {{"*", out("//d/a#1 MISSING\n").exitWith(1)}},
       .replace = ReplaceOutput::Yes,
       .prepare =
           [](const std::string& output) {
             fs::create_directories(output);
             std::ofstream(output + "/keep.txt", std::ios::binary) << "kept\n";
           },
       .check = kind(ErrorKind::Io)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "out");
    fs::create_directories(dir_.path() / "out");
    const std::string output = dir_.file("out/revs.txt");
    const std::string input = dir_.file("paths.txt");
    fs::remove(input);
    if (!c.input.empty()) {
      dir_.write("paths.txt", c.input);
    }
    client_.reset();
    client_.logTo(&logger_);
    for (const auto& [pattern, reply] : c.replies) {
      client_.onMatch(pattern, reply);
    }
    if (c.replies.empty()) {
      client_.onMatch("*", Reply{}.exitWith(99));
    }
    c.prepare(output);
    const bool existed = fs::exists(output);
    const std::string before = fs::is_regular_file(output) ? readFile(output) : "";

    const Result<std::int64_t> n = discover(input, output, c.workers, c.replace, c.cancel);
    ASSERT_FALSE(n);
    c.check(n.error());
    EXPECT_EQ(fs::exists(output), existed);
    if (fs::is_regular_file(output)) {
      EXPECT_EQ(readFile(output), before);
    } else if (fs::is_directory(output)) {
      EXPECT_EQ(readFile(output + "/keep.txt"), "kept\n");
    }
    EXPECT_EQ(temporaries(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(Discovery, RefusesAnExistingOutputBeforeTouchingAnything) {
  const std::string output = dir_.write("revs.txt", "//d/old#1\n");
  const auto before = dir_.entries();
  const Result<std::int64_t> n =
      discoverRevisions(Cancel::background(), client_, dir_.file("missing/paths.txt"), output, 3,
                        ReplaceOutput::No, "--replace");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(),
            "discovery output " + quote(output) + " already exists; use --replace to overwrite it");
  EXPECT_EQ(dir_.entries(), before);
}

// The first failure cancels the phase: clients hanging in other workers are
// killed rather than waited out, and no further job is handed out.
TEST_F(Discovery, TheFirstFailureKillsTheOtherClients) {
  client_.onMatch("* //d/hang*/...", out("//d/h#1 MISSING\n").hangs())
      .onMatch("* //d/bad/...", testing::failing("boom\n", 2).onStart([this](const auto&) {
        // Fails once both others hang, so the failure has to end them.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (client_.count("* //d/hang*/...") < 2 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(1ms);
        }
      }))
      .onMatch("*", out("//d/later#1 MISSING\n"));
  const std::string input =
      dir_.write("paths.txt", "//d/hang1/...\n//d/hang2/...\n//d/bad/...\n//d/later/...\n");
  const Result<std::int64_t> n = discover(input, dir_.file("revs.txt"), 3);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "dv verify -q --only MISSING //d/bad/...: exit status 2: boom");
  EXPECT_EQ(client_.count("*//d/later/..."), 0U);
  EXPECT_FALSE(fs::exists(dir_.file("revs.txt")));
  EXPECT_EQ(temporaries(dir_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane
