#include "paths/paths_driver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "../testlib/fake_client.h"
#include "../testlib/temp_dir.h"
#include "platform/files.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane::paths {
namespace {

namespace fs = std::filesystem;
using corvane::testing::FakeClient;
using corvane::testing::readFile;
using corvane::testing::TempDir;
using Lines = std::vector<std::string>;

constexpr auto kNever = std::chrono::hours(1);
// How long a command waits for the others it is told to wait for; far beyond
// what any run needs, so only a fault makes a test wait that long.
constexpr auto kPatience = std::chrono::seconds(20);

std::string localDepots(const Lines& names) {
  std::string listing;
  for (const std::string& name : names) {
    listing += "... depot " + name + "\n... type local\n";
  }
  return listing;
}

/// A client played in-process that keeps count of what runs at once: each
/// reply may first wait, while counted as running, for a condition on the
/// commands around it.
class Server final : public Client {
 public:
  using Until = std::function<bool(const Server&)>;

  Server& on(const std::string& command, std::string output, Until until = {}) {
    replies_[command] = {std::move(output), std::move(until)};
    return *this;
  }
  /// Runs inside every command while it counts as running.
  Server& during(std::function<void(const std::string&)> hook) {
    during_ = std::move(hook);
    return *this;
  }

  [[nodiscard]] Result<std::unique_ptr<platform::Process>> start(
      const Cancel& cancel, const std::vector<std::string>& args,
      platform::OutputMode output) const override {
    return const_cast<Server*>(this)->run(cancel, args, output);
  }
  [[nodiscard]] Logger* logger() const override { return nullptr; }

  // Read under the lock by the conditions, or after the run.
  [[nodiscard]] int peak() const { return peak_; }
  [[nodiscard]] bool finished(const std::string& command) const {
    return std::find(finished_.begin(), finished_.end(), command) != finished_.end();
  }
  [[nodiscard]] const Lines& finishedInOrder() const { return finished_; }
  [[nodiscard]] const Lines& started() const { return started_; }
  [[nodiscard]] std::size_t threads() const { return threads_.size(); }

 private:
  struct Reply {
    std::string output;
    Until until;
  };

  Result<std::unique_ptr<platform::Process>> run(const Cancel& cancel,
                                                 const std::vector<std::string>& args,
                                                 platform::OutputMode output) {
    const std::string command = join(args, " ");
    const auto reply = replies_.find(command);
    std::unique_lock lock(mutex_);
    started_.push_back(command);
    if (command != "-ztag depots") {
      threads_.insert(std::this_thread::get_id());
    }
    peak_ = std::max(peak_, ++active_);
    changed_.notify_all();
    if (reply != replies_.end() && reply->second.until) {
      changed_.wait_for(lock, cancel.token(), kPatience,
                        [&] { return reply->second.until(*this); });
    }
    if (during_) {
      lock.unlock();
      during_(command);
      lock.lock();
    }
    --active_;
    finished_.push_back(command);
    changed_.notify_all();
    if (reply == replies_.end()) {
      return testing::playReply(cancel, testing::failing("no reply", 97), output);
    }
    // A handle that ended meanwhile kills the command.
    return testing::playReply(cancel, testing::out(reply->second.output), output);
  }

  std::map<std::string, Reply> replies_;
  std::function<void(const std::string&)> during_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int active_ = 0;
  int peak_ = 0;
  Lines started_;
  Lines finished_;
  std::set<std::thread::id> threads_;
};

class PathsDriver : public ::testing::Test {
 protected:
  Result<std::int64_t> generate(const Client& client, const std::string& output,
                                std::int64_t workers = 10) {
    return generateDepotPathsWithWorkers(Cancel::background(), client, output, kNever, 1000, 10,
                                         workers);
  }

  TempDir dir_;
};

TEST_F(PathsDriver, WritesDepotsInListingOrderWhateverOrderTheyFinishIn) {
  Server server;
  server
      .on("-ztag depots",
          "... depot a\n... type local\n... depot s\n... type stream\n"
          "... streamdepth 2\n... depot c\n... type local\n")
      // The first depot finishes last.
      .on("sizes -sh //a/...", "1 file",
          [](const Server& s) { return s.finished("sizes -sh //c/..."); })
      .on("dirs //s/*/*", "//s/a/x\n//s/b/y\n//s/c/z\n")
      .on("sizes -sh //s/a/x/...", "5 files")
      .on("sizes -sh //s/b/y/...", "5 files")
      .on("sizes -sh //s/c/z/...", "5 files")
      .on("sizes -sh //c/...", "1 file");
  const std::string output = dir_.file("paths.txt");
  const auto lines = generate(server, output);
  ASSERT_TRUE(lines) << lines.error().text();
  // Three grouped stream specs make one line.
  EXPECT_EQ(*lines, 3);
  EXPECT_EQ(readFile(output), "//a/...\n//s/a/... //s/b/... //s/c/...\n//c/...\n");
  const Lines& order = server.finishedInOrder();
  EXPECT_LT(std::find(order.begin(), order.end(), "sizes -sh //c/..."),
            std::find(order.begin(), order.end(), "sizes -sh //a/..."));
  EXPECT_EQ(dir_.entries(), (Lines{"paths.txt"}));
}

// The figures a progress display reads: sizings counted while they run and
// not after, every depot done, a stream depot's line counted as one spec.
TEST_F(PathsDriver, KeepsItsFiguresForAProgressDisplay) {
  Server server;
  PathsProgress figures;
  std::mutex mutex;
  std::vector<std::int64_t> seen;
  server
      .on("-ztag depots",
          "... depot a\n... type local\n... depot s\n... type stream\n"
          "... streamdepth 2\n... depot c\n... type local\n")
      .on("sizes -sh //a/...", "1 file")
      .on("dirs //s/*/*", "//s/a/x\n//s/b/y\n")
      .on("sizes -sh //s/a/x/...", "5 files")
      .on("sizes -sh //s/b/y/...", "5 files")
      .on("sizes -sh //c/...", "1 file")
      .during([&](const std::string& command) {
        if (command.starts_with("sizes")) {
          std::lock_guard lock(mutex);
          seen.push_back(figures.snapshot().sizings);
        }
      });
  const auto lines = generateDepotPathsWithWorkers(
      Cancel::background(), server, dir_.file("paths.txt"), kNever, 1000, 10, 2, &figures);
  ASSERT_TRUE(lines) << lines.error().text();
  ASSERT_EQ(seen.size(), 4U);
  for (const std::int64_t running : seen) {
    EXPECT_GE(running, 1);
    EXPECT_LE(running, 2);
  }
  const PathsFigures f = figures.snapshot();
  EXPECT_EQ(f.depots, 3);
  EXPECT_EQ(f.depotsDone, 3);
  EXPECT_EQ(f.sizings, 0);
  EXPECT_EQ(f.specs, *lines);
  EXPECT_EQ(f.splits, 0);
}

TEST_F(PathsDriver, RunsNoMoreWorkersThanDepotsOrTheWorkerCount) {
  const struct {
    int depots;
    int workers;
    int expected;
  } cases[] = {{3, 10, 3}, {20, 4, 4}, {5, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.depots) + " depots, " + std::to_string(c.workers) + " workers");
    Lines names;
    std::string want;
    Server server;
    for (int i = 0; i < c.depots; ++i) {
      names.push_back("d" + std::to_string(i));
      want += "//" + names.back() + "/...\n";
      // The first wave waits until the pool is full: a smaller pool shows as a
      // lower peak, a larger one as a higher.
      server.on("sizes -sh //" + names.back() + "/...", "1 file",
                [n = c.expected](const Server& s) { return s.peak() >= n; });
    }
    server.on("-ztag depots", localDepots(names));
    const std::string output = dir_.file("paths-" + std::to_string(c.depots) + ".txt");
    const auto lines = generate(server, output, c.workers);
    ASSERT_TRUE(lines) << lines.error().text();
    EXPECT_EQ(*lines, c.depots);
    EXPECT_EQ(readFile(output), want);
    EXPECT_EQ(server.peak(), c.expected);
    EXPECT_EQ(server.threads(), static_cast<std::size_t>(c.expected));
  }
}

// The hanging sizings only end if the first failure kills them.
TEST_F(PathsDriver, TheFirstFailureKillsTheRunningClientsAndWritesNothing) {
  FakeClient fake;
  fake.on("-ztag depots", testing::out(localDepots({"a", "b", "c", "d"})))
      .on("sizes -sh //b/...",
          testing::failing("boom\n").onStart([&fake](const std::vector<std::string>&) {
            // Fails once both others are running, so the failure has to end them.
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (fake.count("sizes -sh //a/...") + fake.count("sizes -sh //c/...") < 2 &&
                   std::chrono::steady_clock::now() < until) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }))
      .onMatch("sizes -sh *", testing::hanging());
  const std::string output = dir_.file("out/paths.txt");

  // Should the kill not come, the watchdog ends the run so the test fails
  // instead of hanging.
  const Cancel caller = Cancel::background().withCancel();
  const Cancel finished = Cancel::background().withCancel();
  std::jthread watchdog([&] {
    if (finished.sleepFor(std::chrono::seconds(60))) {
      caller.cancel();
    }
  });
  const auto lines = generateDepotPathsWithWorkers(caller, fake, output, kNever, 1000, 10, 3);
  finished.cancel();
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().text(), "dv sizes -sh //b/...: exit status 1: boom");
  EXPECT_FALSE(caller.done()) << "the hanging sizings were not killed";
  // Both hanging sizings had started; the fourth depot never did.
  EXPECT_EQ(fake.count("sizes -sh //a/..."), 1U);
  EXPECT_EQ(fake.count("sizes -sh //c/..."), 1U);
  EXPECT_EQ(fake.count("*//d/*"), 0U);
  // The output's directory, made before the first command to check the place,
  // stays: empty, and ready for the rerun.
  EXPECT_EQ(dir_.entries(), (Lines{"out"}));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "out"));
}

TEST_F(PathsDriver, WhatTakesTheOutputsNameMeanwhileIsKeptAndTheRunFails) {
  const std::string output = dir_.file("paths.txt");
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "another run's file");
    std::error_code ec;
    fs::remove_all(output, ec);
    Server server;
    server.on("-ztag depots", localDepots({"a"}))
        .on("sizes -sh //a/...", "1 file")
        .during([&](const std::string& command) {
          if (command == "sizes -sh //a/...") {
            if (directory) {
              fs::create_directories(fs::path(output) / "taken");
            } else {
              dir_.write("paths.txt", "//theirs/...\n");
            }
          }
        });
    const auto lines = generate(server, output);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error().text(), "depot path output " + quote(output) + " already exists");
    EXPECT_TRUE(lines.error().is(ErrorKind::AlreadyExists));
    EXPECT_EQ(dir_.entries(), (Lines{"paths.txt"}));
    if (directory) {
      EXPECT_TRUE(fs::is_directory(fs::path(output) / "taken"));
    } else {
      EXPECT_EQ(readFile(output), "//theirs/...\n");
    }
  }
}

TEST_F(PathsDriver, AnEmptyServerWritesAnEmptyFileInADirectoryItCreates) {
  Server server;
  server.on("-ztag depots", "... depot spec\n... type spec\n");
  const std::string output = dir_.file("new/sub/paths.txt");
  const auto lines = generate(server, output);
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, 0);
  EXPECT_TRUE(fs::is_regular_file(output));
  EXPECT_EQ(readFile(output), "");
  const auto made = fs::directory_iterator(dir_.path() / "new" / "sub");
  EXPECT_EQ(std::distance(fs::begin(made), fs::end(made)), 1);
}

TEST_F(PathsDriver, RefusesBadSettingsAndAnExistingOutputBeforeAnyCommand) {
  constexpr const char* kTimeout = "path timeout must be positive";
  constexpr const char* kCounts =
      "maximum stream files, stream size samples, and path workers must be positive";
  const std::string file = dir_.write("exists.txt", "old\n");
  fs::create_directories(dir_.path() / "folder");
  const std::string fresh = dir_.file("fresh.txt");
  struct Case {
    Duration timeout;
    std::int64_t maxFiles;
    std::int64_t samples;
    std::int64_t workers;
    std::string output;
    std::string message;
  };
  std::vector<Case> cases = {
      {Duration(0), 1, 1, 1, fresh, kTimeout},
      {-kNever, 0, 0, 0, file, kTimeout},
      {kNever, 0, 1, 1, file, kCounts},
      {kNever, 1, -1, 1, fresh, kCounts},
      {kNever, 1, 1, 0, fresh, kCounts},
      {kNever, 1, 1, 1, file, "depot path output " + quote(file) + " already exists"},
      {kNever, 1, 1, 1, dir_.file("folder"),
       "depot path output " + quote(dir_.file("folder")) + " already exists"},
  };
  // A lookup that fails for another reason than a missing path (a file used
  // as a directory; some platforms call that missing).
  if (const Result<bool> lookup = platform::pathExists(file + "/x"); !lookup) {
    cases.push_back({kNever, 1, 1, 1, file + "/x", lookup.error().text()});
  }
  for (const auto& c : cases) {
    Server server;
    const auto lines = generateDepotPathsWithWorkers(Cancel::background(), server, c.output,
                                                     c.timeout, c.maxFiles, c.samples, c.workers);
    ASSERT_FALSE(lines) << c.message;
    EXPECT_EQ(lines.error().text(), c.message);
    EXPECT_TRUE(server.started().empty()) << c.message;
  }
  EXPECT_EQ(readFile(file), "old\n");
  EXPECT_EQ(dir_.entries(), (Lines{"exists.txt", "folder"}));
}

// Depots not yet handed out when the caller cancels would be missing from the
// file, so a cancelled caller gets its cancellation even when no command failed.
TEST_F(PathsDriver, ACancelledCallerGetsNoFile) {
  const Cancel caller = Cancel::background().withCancel();
  Server server;
  server.on("-ztag depots", localDepots({"a", "b"})).on("sizes -sh //a/...", "1 file");
  // The client here finishes its command regardless.
  class Regardless final : public Client {
   public:
    Regardless(const Server& server, const Cancel& caller) : server_(server), caller_(caller) {}
    [[nodiscard]] Result<std::unique_ptr<platform::Process>> start(
        const Cancel&, const std::vector<std::string>& args,
        platform::OutputMode output) const override {
      if (args.back() == "//a/...") {
        caller_.cancel();
      }
      return server_.start(Cancel::background(), args, output);
    }
    [[nodiscard]] Logger* logger() const override { return nullptr; }

   private:
    const Server& server_;
    const Cancel& caller_;
  } client(server, caller);
  const std::string output = dir_.file("paths.txt");
  const auto lines = generateDepotPathsWithWorkers(caller, client, output, kNever, 1000, 10, 1);
  ASSERT_FALSE(lines);
  EXPECT_TRUE(lines.error().is(ErrorKind::Cancelled)) << lines.error().text();
  EXPECT_EQ(server.started(), (Lines{"-ztag depots", "sizes -sh //a/..."}));
  EXPECT_TRUE(dir_.entries().empty());
}

}  // namespace
}  // namespace corvane::paths
