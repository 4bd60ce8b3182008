// A discovery with its journal, over the client played in process and real
// files: what a failed or stopped run leaves, what a resumed run scans again
// (the client records every call), and which journals a resume refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../testlib/fake_client.h"
#include "../testlib/temp_dir.h"
#include "discover/discover.h"
#include "discover/journal.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using corvane::testing::failing;
using corvane::testing::FakeClient;
using corvane::testing::hanging;
using corvane::testing::out;
using corvane::testing::readFile;
using corvane::testing::Reply;
using corvane::testing::TempDir;

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view l : split(text, '\n')) {
    if (!l.empty()) {
      lines.emplace_back(l);
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

constexpr const char* kVerify = "verify -q --only MISSING ";

// Four lines to scan (the third is blank); with one worker they run in order.
const std::string kPaths = "//d/a/...\n//d/b/...\n\n//d/c/...\n//d/e/...\n";
const std::vector<std::string> kAll = {"//d/a/1.c#1", "//d/a/dir one/2.c#2", "//d/c/x.c#3",
                                       "//d/e/y.c#4"};

enum class LineC { ScansWell, Fails, Hangs };

/// The client's replies: lines a, b and e scan well; line c as told.
void play(FakeClient& client, LineC c, const std::function<void()>& atC = {}) {
  const std::string v = kVerify;
  client.reset();
  client
      .on(v + "//d/a/...",
          Reply{}.err("//d/a/1.c#1 - MISSING!\n//d/a/dir one/2.c#2 - MISSING!\n").exitWith(1))
      .on(v + "//d/b/...", Reply{})
      .on(v + "//d/e/...", out("//d/e/y.c#4 - BAD!\n").exitWith(1));
  switch (c) {
    case LineC::ScansWell:
      client.on(v + "//d/c/...", Reply{}.err("//d/c/x.c#3 - MISSING!\n").exitWith(1));
      break;
    case LineC::Fails:
      client.on(v + "//d/c/...", failing("replica unreachable\n", 2));
      break;
    case LineC::Hangs:
      client.on(v + "//d/c/...", hanging(atC));
      break;
  }
}

class Resumed : public ::testing::Test {
 protected:
  void SetUp() override { client_.logTo(&logger_); }
  /// The specs the client was run for since the last call, sorted.
  std::vector<std::string> scanned() {
    std::vector<std::string> specs;
    for (const std::string& call : client_.calls()) {
      specs.push_back(call.substr(std::string(kVerify).size()));
    }
    client_.clearCalls();
    std::sort(specs.begin(), specs.end());
    return specs;
  }
  Result<std::int64_t> discover(Resume resume, const Cancel& cancel = Cancel::background(),
                                const std::string& input = {}) {
    return discoverResumable(cancel, client_, input.empty() ? paths_ : input, output_, 1,
                             ReplaceOutput::No, "--replace", resume);
  }
  /// The first run: lines a and b recorded, c fails, e never scanned.
  void failAtC() {
    play(client_, LineC::Fails);
    const Result<std::int64_t> n = discover(Resume::No);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(),
              "dv verify -q --only MISSING //d/c/...: exit status 2: replica unreachable; --resume "
              "continues from the discovery journal " +
                  quote(journal_) + ", which records 2 of the path list's lines");
    EXPECT_EQ(scanned(), (std::vector<std::string>{"//d/a/...", "//d/b/...", "//d/c/..."}));
    EXPECT_FALSE(fs::exists(output_));
    ASSERT_TRUE(fs::exists(journal_));
    play(client_, LineC::ScansWell);
    (void)newLog();
  }
  void expectPublishedAll(const Result<std::int64_t>& n) {
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 4);
    EXPECT_EQ(sortedLines(readFile(output_)), kAll);
    EXPECT_FALSE(fs::exists(journal_));
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"paths.txt", "revs.txt"}));
  }
  /// What was logged since the last call.
  std::string newLog() {
    const std::string all = log_.text();
    std::string since = all.substr(logSeen_);
    logSeen_ = all.size();
    return since;
  }
  [[nodiscard]] std::string logged(LogLevel level, const std::string& message) const {
    return Logger::formatLine({}, level, message);
  }

  TempDir dir_;
  std::string paths_ = dir_.write("paths.txt", kPaths);
  std::string output_ = dir_.file("revs.txt");
  std::string journal_ = discover::journalPathFor(output_);
  StringWriter log_;
  std::size_t logSeen_ = 0;
  Logger logger_{log_, LogLevel::Info, [] { return LocalTime{}; }};
  FakeClient client_;
};

TEST_F(Resumed, TheJournalLiesBesideTheOutputUnderAHiddenName) {
  EXPECT_EQ(journal_, dir_.file(".revs.txt.corvane-journal"));
  EXPECT_EQ(discover::journalPathFor(dir_.file(".corvane-discovery-1.txt")),
            dir_.file("..corvane-discovery-1.txt.corvane-journal"));
}

TEST_F(Resumed, AFailedLineIsScannedAgainAndNoRecordedOne) {
  failAtC();
  expectPublishedAll(discover(Resume::Yes));
  EXPECT_EQ(scanned(), (std::vector<std::string>{"//d/c/...", "//d/e/..."}));
  EXPECT_EQ(newLog(), logged(LogLevel::Info, "Resuming discovery from " + journal_ +
                                                 ", which records 2 of the path list's lines "
                                                 "with 2 revisions"));
}

TEST_F(Resumed, AJournalCutInARecordResumesFromItsLastWholeOne) {
  failAtC();
  const std::string whole = readFile(journal_);
  // The last record is line b's end (9 bytes of frame and 16 of payload);
  // cut inside it, line b counts as not scanned.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{12}, std::size_t{24}}) {
    SCOPED_TRACE(cut);
    dir_.write(".revs.txt.corvane-journal", whole.substr(0, whole.size() - cut));
    fs::remove(output_);
    (void)newLog();
    expectPublishedAll(discover(Resume::Yes));
    EXPECT_EQ(scanned(), (std::vector<std::string>{"//d/b/...", "//d/c/...", "//d/e/..."}));
    EXPECT_EQ(newLog(),
              logged(LogLevel::Warning,
                     "Discovery journal " + journal_ + " ends in " + std::to_string(25 - cut) +
                         " bytes that are no whole, checked record; dropping them") +
                  logged(LogLevel::Info, "Resuming discovery from " + journal_ +
                                             ", which records 1 of the path list's lines with 2 "
                                             "revisions"));
  }
}

// A resume that would publish the wrong revisions is refused before any scan,
// and the journal is left as it was.
TEST_F(Resumed, RefusesAJournalThatDoesNotFit) {
  // A time of whole seconds, which every platform's file times can be set
  // back to exactly.
  fs::last_write_time(paths_, fs::file_time_type(std::chrono::floor<std::chrono::seconds>(
                                  fs::last_write_time(paths_).time_since_epoch())));
  failAtC();
  const std::string journal = readFile(journal_);
  const std::string other = dir_.write("other.txt", kPaths);
  const std::string afresh = "; run without --resume to start afresh";
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string input;
    std::string refusal;
    std::function<void()> undo;
  };
  const auto grown = [&] { std::ofstream(paths_, std::ios::app) << "//d/f/...\n"; };
  const auto touched = [&] { fs::last_write_time(paths_, fs::last_write_time(paths_) + 2s); };
  const auto original = [&] { dir_.write("paths.txt", kPaths); };
  const fs::file_time_type begun = fs::last_write_time(paths_);
  const auto rewritten = [&] {
    std::string changedList = kPaths;
    changedList[4] = 'x';  // //d/x/... in place of //d/a/...
    dir_.write("paths.txt", changedList);
    fs::last_write_time(paths_, begun);
  };
  const std::string changed =
      "path list " + quote(paths_) + " has changed since the discovery journal " + quote(journal_) +
      " was begun (then " + std::to_string(kPaths.size()) + " bytes, modified ";
  std::optional<platform::LockedFile> held;
  const std::vector<Case> cases = {
      {"another path list", [] {}, other,
       "discovery journal " + quote(journal_) + " belongs to the path list " + quote(paths_) +
           ", not " + quote(other) + afresh,
       [] {}},
      {"a path list grown since", grown, "", changed, original},
      {"a path list touched since", touched, "", changed, original},
      {"a path list rewritten with its size and time kept", rewritten, "",
       "path list " + quote(paths_) + " has changed since the discovery journal " +
           quote(journal_) +
           " was begun: its size and modification time are as they were, its content is not" +
           afresh,
       original},
      {"not a journal", [&] { dir_.write(".revs.txt.corvane-journal", "//d/a/1.c#1\n"); }, "",
       quote(journal_) + " is not a discovery journal" + afresh,
       [&] { dir_.write(".revs.txt.corvane-journal", journal); }},
      {"a record that makes no sense",
       [&] {
         dir_.write(".revs.txt.corvane-journal", journal + discover::journal::lineDoneRecord(1, 0));
       },
       "",
       "discovery journal " + quote(journal_) + " is damaged at byte " +
           std::to_string(journal.size()) + ": line 1 is recorded twice" + afresh,
       [&] { dir_.write(".revs.txt.corvane-journal", journal); }},
      {"a journal in use", [&] { held = std::move(*platform::LockedFile::open(journal_).value()); },
       "", "discovery journal " + quote(journal_) + " is in use by another run",
       [&] { held.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const std::string before = readFile(journal_);
    const Result<std::int64_t> n = discover(Resume::Yes, Cancel::background(), c.input);
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().text().starts_with(c.refusal)) << n.error().text();
    EXPECT_EQ(scanned(), std::vector<std::string>{});
    EXPECT_EQ(readFile(journal_), before);
    EXPECT_FALSE(fs::exists(output_));
    c.undo();
  }
  // The journal of another output (copied beside it) is refused the same way.
  const std::string elsewhere = dir_.file("elsewhere.txt");
  fs::copy_file(journal_, discover::journalPathFor(elsewhere));
  const Result<std::int64_t> n = discoverResumable(Cancel::background(), client_, paths_, elsewhere,
                                                   1, ReplaceOutput::No, "--replace", Resume::Yes);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "discovery journal " + quote(discover::journalPathFor(elsewhere)) +
                                  " belongs to the output " + quote(output_) + ", not " +
                                  quote(elsewhere) + afresh);
  EXPECT_EQ(scanned(), std::vector<std::string>{});
}

TEST_F(Resumed, WithoutResumeAJournalIsReplacedAndWithoutAJournalResumeScansAll) {
  failAtC();
  expectPublishedAll(discover(Resume::No));
  EXPECT_EQ(scanned(),
            (std::vector<std::string>{"//d/a/...", "//d/b/...", "//d/c/...", "//d/e/..."}));
  EXPECT_EQ(newLog(), logged(LogLevel::Warning, "Replacing discovery journal " + journal_ +
                                                    "; --resume would continue from it"));
  fs::remove(output_);
  (void)newLog();
  expectPublishedAll(discover(Resume::Yes));
  EXPECT_EQ(scanned().size(), 4U);
  EXPECT_EQ(newLog(), logged(LogLevel::Info, "No discovery journal " + journal_ +
                                                 "; scanning every line of the path list"));
}

// A stop from outside leads with its reason and says what --resume does; a
// run that recorded nothing leaves no journal.
TEST_F(Resumed, AStoppedRunSaysWhatResumeDoes) {
  struct Case {
    std::string hangs;  // the line whose scan is under way when the run is stopped
    std::string after;
    bool journal;
  };
  const std::vector<Case> cases = {
      {"//d/c/...",
       "; --resume continues from the discovery journal " + quote(journal_) +
           ", which records 2 of the path list's lines",
       true},
      {"//d/a/...", "; no path list line was recorded, so a new run starts from the beginning",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hangs);
    fs::remove(journal_);
    const Cancel root = Cancel::background();
    const auto stop = [&root] { root.cancel(Error(ErrorKind::Cancelled, "stopped by SIGINT")); };
    play(client_, LineC::Hangs, stop);
    client_.on(kVerify + c.hangs, hanging(stop));
    const Result<std::int64_t> n = discover(Resume::No, root);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "stopped by SIGINT" + c.after);
    EXPECT_TRUE(n.error().is(ErrorKind::Cancelled));
    EXPECT_EQ(fs::exists(journal_), c.journal);
    EXPECT_FALSE(fs::exists(output_));
  }
  // A failure with nothing recorded leaves no journal and says nothing of it.
  fs::remove(journal_);
  client_.on(kVerify + std::string("//d/a/..."), failing("no licence\n"));
  const Result<std::int64_t> n = discover(Resume::No);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "dv verify -q --only MISSING //d/a/...: exit status 1: no licence");
  EXPECT_FALSE(fs::exists(journal_));

  // A path list refused after a recorded line must be fixed, and a fixed
  // list is another: no journal, no word of --resume. (One worker: line b
  // is taken only once line a is recorded, and line 3 is read after that;
  // b's client may or may not have started when the refusal stops it.)
  play(client_, LineC::ScansWell);
  client_.on(kVerify + std::string("//d/b/..."), hanging());
  const Result<std::int64_t> refused = discover(
      Resume::No, Cancel::background(), dir_.write("bad.txt", "//d/a/...\n//d/b/...\n# x\n"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "discovery input contains an invalid depot path: \"#\"");
  const std::vector<std::string> calls = scanned();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "//d/a/...");
  EXPECT_FALSE(fs::exists(journal_));
}

}  // namespace
}  // namespace corvane
