// The scan against the client played in process: what each stream prints,
// how the command ends, kills at a failure and at the handle's end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../testlib/fake_client.h"
#include "discover/discover.h"
#include "platform/process.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeClient;
using corvane::testing::Reply;

/// Keeps every write as it came; fails the writes from number failFrom on.
class RecordingSink final : public RevisionSink {
 public:
  explicit RecordingSink(int failFrom = -1) : failFrom_(failFrom) {}
  Status write(std::string_view text) override {
    if (failFrom_ >= 0 && calls_++ >= failFrom_) {
      return fail(ErrorKind::Io, "write sink: disk full");
    }
    writes.emplace_back(text);
    return ok();
  }
  std::vector<std::string> writes;

 private:
  int failFrom_;
  int calls_ = 0;
};

// Cancels the handle when the first revision arrives.
class CancellingSink final : public RevisionSink {
 public:
  explicit CancellingSink(Cancel cancel) : cancel_(std::move(cancel)) {}
  Status write(std::string_view) override {
    cancel_.cancel();
    return ok();
  }

 private:
  Cancel cancel_;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class Scan : public ::testing::Test {
 protected:
  /// The reply to every scan of the test.
  void client(Reply reply) {
    client_.reset();
    client_.logTo(&logger_).onMatch("*", std::move(reply));
  }

  StringWriter log_;
  Logger logger_{log_, LogLevel::Debug, [] { return LocalTime{}; }};
  FakeClient client_;
};

// Each case: what the client prints on each stream and how it ends, then what
// the scan must make of it. Lines from one stream keep their order; lines of
// the two streams may interleave, so the sink is compared as a set.
TEST_F(Scan, CountsWritesAndDecidesAsTheClientReported) {
  const std::string kFailPrefix = "dv verify -q --only MISSING //d/...: ";
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> revisions;
    std::string failure;  // empty: success
    std::string warning;  // the one warning logged, if any
  };
  const std::string kUnrecognised = "dv verify -q --only MISSING //d/... succeeded but printed ";
  const std::vector<Case> cases = {
      {"silent success", Reply{}, {}, "", ""},
      {"status 1 after matches on both streams",
       Reply{}
           .out("//d/a.c#3 - MISSING!\n//d/b.c#12 - missing\n")
           .err("//d/c.c#1 BAD!\n")
           .exitWith(1),
       {"//d/a.c#3\n", "//d/b.c#12\n", "//d/c.c#1\n"},
       "",
       ""},
      {"status 1 after a match on standard error only",
       Reply{}.out("\n  \n").err("//d/x#1 MISSING //d/y#2 BAD\r\n").exitWith(1),
       {"//d/x#1\n"},
       "",
       ""},
      {"status 1 after matches and a pattern that matched nothing",
       Reply{}
           .out("//d/a.c#3 - edit change 9 (text) 0A1B MISSING!\n")
           .err("//d/n/... - no such file(s).\r\n")
           .exitWith(1),
       {"//d/a.c#3\n"},
       "",
       "Ignoring dv verify diagnostic: //d/n/... - no such file(s)."},
      {"the client's long form, paths with blanks",
       Reply{}
           .err("//d/dir one/x.c#1 - add change 1 (text) 0A1B MISSING!\n"
                "//d/a b.c#3 - edit change 9 (binary) 77 BAD!\n")
           .exitWith(1),
       {"//d/dir one/x.c#1\n", "//d/a b.c#3\n"},
       "",
       ""},
      {"status 1 without a match",
       Reply{}
           .out("  //d/a\tb.c#3 - MISSING!  \n\n\t\n//d/a.c#12a MISSING\r\n//d/a.c#1 notmissing")
           .exitWith(1),
       {},
       kFailPrefix + "exit status 1: //d/a\tb.c#3 - MISSING!  \n//d/a.c#12a MISSING\n"
                     "//d/a.c#1 notmissing",
       ""},
      {"status 1 after usage text naming the words",
       Reply{}.err("Usage: verify [-q] [--only BAD|MISSING] files...\n").exitWith(1),
       {},
       kFailPrefix + "exit status 1: Usage: verify [-q] [--only BAD|MISSING] files...",
       ""},
      {"status 1 after a match and an error",
       Reply{}
           .err("//d/a.c#3 - MISSING!\n"
                "error: Connection to replica lost; 39 revisions not verified\n")
           .exitWith(1),
       {"//d/a.c#3\n"},
       kFailPrefix + "exit status 1: error: Connection to replica lost; 39 revisions not verified",
       ""},
      {"status 0 after matches and an error, which is logged",
       Reply{}.out("//d/a.c#3 - MISSING!\n").err("TCP receive failed.\nread: connection reset\n"),
       {"//d/a.c#3\n"},
       "",
       kUnrecognised + "2 unrecognised lines; the first: TCP receive failed."},
      {"status 2 after matches, which stay written",
       Reply{}.out("//d/a.c#3 - MISSING!\n").err("  server unhappy \n").exitWith(2),
       {"//d/a.c#3\n"},
       kFailPrefix + "exit status 2: server unhappy",
       ""},
      {"a killed client",
       Reply{}.err("//d/a.c#3 - MISSING!\n").killedBy(9),
       {"//d/a.c#3\n"},
       kFailPrefix + "signal: killed: ",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.reset();
    client_.logTo(&logger_).on("verify -q --only MISSING //d/...", c.reply);
    RecordingSink sink;
    const std::size_t logged = log_.text().size();
    const ScanOutcome got = discoverMissing(client_, Cancel::background(), {"//d/..."}, sink);
    const std::string log = log_.text().substr(logged);
    std::vector<std::string> warnings;
    for (const std::string_view l : split(log, '\n')) {
      if (l.find("level=warning") != std::string_view::npos) {
        warnings.emplace_back(l.substr(l.find("msg=")));
      }
    }
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{"msg=" + quote(c.warning)});
    EXPECT_EQ(got.found, static_cast<std::int64_t>(c.revisions.size()));
    EXPECT_EQ(sorted(sink.writes), sorted(c.revisions));
    if (c.failure.empty()) {
      EXPECT_TRUE(got.status) << got.status.error().text();
    } else {
      ASSERT_FALSE(got.status);
      EXPECT_EQ(got.status.error().text(), c.failure);
      EXPECT_TRUE(got.status.error().is(ErrorKind::Process));
    }
  }
}

TEST_F(Scan, DiagnosticsOfBothStreamsAreJoined) {
  client(Reply{}.out("out one\n").err("err one\n").exitWith(3));
  RecordingSink sink;
  const ScanOutcome got = discoverMissing(client_, Cancel::background(), {"//d/..."}, sink);
  ASSERT_FALSE(got.status);
  // Which stream ends first decides the order of the two parts.
  const std::string& text = got.status.error().text();
  EXPECT_TRUE(text == "dv verify -q --only MISSING //d/...: exit status 3: out one\nerr one" ||
              text == "dv verify -q --only MISSING //d/...: exit status 3: err one\nout one")
      << text;
}

// However much a client prints besides its reports, the failure quotes only
// the beginning of it, and the reports after it still count.
TEST_F(Scan, TheFailureQuotesOnlyTheFirstLinesThatReportedNothing) {
  std::string noise;
  for (int i = 0; i < 40000; ++i) {
    noise += "warning: journal record " + std::to_string(i) + " is late\n";
  }
  client(Reply{}.out(noise).err("//d/x.c#1 - MISSING!\n").exitWith(3));
  RecordingSink sink;
  const ScanOutcome got = discoverMissing(client_, Cancel::background(), {"//d/..."}, sink);
  EXPECT_EQ(got.found, 1);
  ASSERT_FALSE(got.status);
  const std::string& text = got.status.error().text();
  EXPECT_LT(text.size(), 70u * 1024);
  EXPECT_TRUE(
      text.starts_with("dv verify -q --only MISSING //d/...: exit status 3: warning: "
                       "journal record 0 is late\n"));
  EXPECT_TRUE(text.ends_with(" more lines left out]")) << text.substr(text.size() - 100);
}

// Each spec is one argument, blanks and all.
TEST_F(Scan, ArgumentsAndFailureText) {
  client(Reply{}.exitWith(4));
  RecordingSink sink;
  const ScanOutcome got =
      discoverMissing(client_, Cancel::background(), {"//s/a b/...", "//s/b/..."}, sink);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text(),
            "dv verify -q --only MISSING //s/a b/... //s/b/...: exit status 4: ");
  EXPECT_EQ(client_.argumentLists(),
            (std::vector<std::vector<std::string>>{
                {"verify", "-q", "--only", "MISSING", "//s/a b/...", "//s/b/..."}}));
}

TEST_F(Scan, AJobWithoutSpecsStartsNothing) {
  RecordingSink sink;
  const ScanOutcome got = discoverMissing(client_, Cancel::background(), {}, sink);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text(), "verify requires at least one depot path");
  EXPECT_TRUE(client_.calls().empty());
  EXPECT_EQ(log_.text(), "");
}

TEST_F(Scan, AClientThatCannotStartFailsUnwrapped) {
  client(Reply{}.cannotStart(
      Error(ErrorKind::NotFound, "start \"dv\": executable file not found on the search path")));
  RecordingSink sink;
  const ScanOutcome got = discoverMissing(client_, Cancel::background(), {"//d/..."}, sink);
  ASSERT_FALSE(got.status);
  EXPECT_TRUE(got.status.error().is(ErrorKind::NotFound)) << got.status.error().text();
  EXPECT_FALSE(got.status.error().text().starts_with("dv ")) << got.status.error().text();
}

// The first failed write ends the writing, not the reading: every match is
// still counted, and the write failure wins over the exit status.
TEST_F(Scan, ASinkFailureIsReportedAfterTheStreamsEnd) {
  client(Reply{}
             .out("//d/1#1 MISSING\n//d/2#1 MISSING\n//d/3#1 MISSING\n//d/4#1 MISSING\n")
             .exitWith(2));
  RecordingSink sink(/*failFrom=*/1);
  const ScanOutcome got = discoverMissing(client_, Cancel::background(), {"//d/..."}, sink);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text(), "write sink: disk full");
  EXPECT_EQ(got.found, 4);
  EXPECT_EQ(sink.writes, std::vector<std::string>{"//d/1#1\n"});
}

// A stream line over 4 MiB stops its reader. The client goes on living (here
// it hangs), so the scan must kill it to end at all.
TEST_F(Scan, ALineTooLongFailsAndEndsTheClient) {
  const std::vector<std::pair<const char*, Reply>> streams = {
      {"standard output", Reply{}.out(std::string(5 * 1024 * 1024, 'x') + "\n")},
      {"standard error", Reply{}.err(std::string(5 * 1024 * 1024, 'y'))},
  };
  for (const auto& [name, longLine] : streams) {
    SCOPED_TRACE(name);
    Reply reply = longLine;
    reply.pieces.insert(reply.pieces.begin(), {Reply::Stream::Out, "//d/a#1 MISSING\n"});
    client(reply.hangs());
    RecordingSink sink;
    const auto start = std::chrono::steady_clock::now();
    const ScanOutcome got = discoverMissing(client_, Cancel::background(), {"//d/..."}, sink);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ASSERT_FALSE(got.status);
    EXPECT_TRUE(got.status.error().is(ErrorKind::LineTooLong)) << got.status.error().text();
    EXPECT_EQ(got.found, 1);
  }
}

TEST_F(Scan, CancellingTheHandleKillsTheClient) {
  client(Reply{}.out("//d/a#1 MISSING\n").hangs());
  const Cancel scope = Cancel::background().withCancel();
  // Cancelled once the first revision is in, however long the start took.
  CancellingSink sink(scope);
  const ScanOutcome got = discoverMissing(client_, scope, {"//d/..."}, sink);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.status.error().text(), "dv verify -q --only MISSING //d/...: signal: killed: ");
  EXPECT_EQ(got.found, 1);
}

}  // namespace
}  // namespace corvane
