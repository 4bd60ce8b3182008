/*
 * Runs DvClient with the test child program in place of dv and checks argument lists, captured
 * output, error texts, log lines and the killing of children. A fixture test sets the scenario,
 * the settings or the logger first and then calls client(), which builds a client from the present
 * state of those fields. The child acts on its arguments or on the scenario file, and its record
 * file shows which argument lists reached it. The last test needs no child: it pins the argument
 * lists that the contract functions build.
 */
#include "client/dv_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../../support/testchild.h"
#include "../testlib/log_lines.h"
#include "../testlib/temp_dir.h"
#include "client/contract.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::fixedTime;
using corvane::testing::readFile;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::testChildPath;

using Args = std::vector<std::string>;

// A client whose "dv" is the test child driven by a scenario file, recording
// every argument vector it receives.
class DvClientTest : public ::testing::Test {
 protected:
  // Must come before the run it is meant for, since the child finds the file through its
  // environment. A rule is an argument pattern, "=>" and the actions to carry out in order; "*" in
  // the pattern stands for any arguments.
  void scenario(const std::string& rules) {
    script_.emplace("CORVANE_TESTCHILD_SCRIPT", dir_.write("scenario.txt", rules));
  }
  [[nodiscard]] std::string recorded() const { return readFile(recordPath_); }

  // Builds a new client at each call, so a test can change settings_ or logger_ between two runs.
  [[nodiscard]] DvClient client() const { return DvClient(settings_, logger_); }

  // Members are initialised from top to bottom and destroyed in reverse. The directory must
  // therefore stay above the path and the environment entries made from it, and log_ above the
  // logger that writes into it.
  TempDir dir_;
  std::string recordPath_ = dir_.file("record.txt");
  ScopedEnv record_{"CORVANE_TESTCHILD_RECORD", recordPath_};
  std::optional<ScopedEnv> script_;
  StringWriter log_;
  // The fixed clock makes a log line predictable to the byte, so tests can compare it whole.
  Logger info_{log_, LogLevel::Info, fixedTime};
  Logger* logger_ = &info_;
  ClientSettings settings_{.bin = testChildPath(), .port = {}, .user = {}};
};

TEST(DvClientArgv, OverridesOnlyWhenSetThenTheArgumentsUnchanged) {
  // An empty port or user adds no option at all. A value with a blank stays one element and gets
  // no quotes.
  struct Case {
    std::string port, user;
    Args want;
  };
  const Case cases[] = {
      {"", "", {"pull", "-lsh"}},
      {"srv:1666", "", {"-p", "srv:1666", "pull", "-lsh"}},
      {"", "ann", {"-u", "ann", "pull", "-lsh"}},
      {"my host:1", "ann lee", {"-p", "my host:1", "-u", "ann lee", "pull", "-lsh"}},
  };
  for (const Case& c : cases) {
    const DvClient client({.bin = "dv", .port = c.port, .user = c.user}, nullptr);
    EXPECT_EQ(client.argv({"pull", "-lsh"}), c.want);
  }
  // The list holds arguments only; the program name is not part of it, so nothing set and nothing
  // passed gives an empty list.
  EXPECT_EQ(DvClient({}, nullptr).argv({}), Args{});
}

TEST_F(DvClientTest, EachElementReachesTheChildAsOneArgument) {
  settings_.port = "my host:1";
  settings_.user = "ann";
  // With "echo-argv" the child prints each argument it got on a line of its own. The double blank
  // would shrink or split if a shell came between, and the empty last argument must still arrive,
  // as the final empty line.
  const RunResult r = client().run(Cancel::background(), {"echo-argv", "a  b", ""});
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(r.output, "-p\nmy host:1\n-u\nann\necho-argv\na  b\n\n");
}

TEST_F(DvClientTest, LogsTheCommandLineOnlyAtDebugLevel) {
  settings_.port = "srv:1";
  settings_.user = "ann";
  ASSERT_TRUE(client().run(Cancel::background(), {"out:x"}).status);
  EXPECT_EQ(log_.text(), "");

  // Writes into the same log_, which is still empty after the run at Info level, so the text
  // compared below comes from the second run alone.
  Logger debug(log_, LogLevel::Debug, fixedTime);
  logger_ = &debug;
  ASSERT_TRUE(client().run(Cancel::background(), {"out:x"}).status);
  EXPECT_EQ(log_.text(),
            Logger::formatLine(fixedTime(), LogLevel::Debug,
                               "Running: " + testChildPath() + " -p srv:1 -u ann out:x"));
}

// What the scan starts: each stream on a pipe of its own, the server and
// user in front, and the debug line as for a whole run.
TEST_F(DvClientTest, StartsACommandWithTheStreamsApart) {
  // "{all}" prints the arguments joined by blanks. The error line stands between two output lines
  // to show that it lands in neither of them.
  scenario("* verify * => out:\"a\\n\" err:\"b\\n\" out:\"{all}\\n\" exit:1\n");
  settings_.port = "srv:1";
  settings_.user = "ann lee";
  Logger debug(log_, LogLevel::Debug, fixedTime);
  logger_ = &debug;
  Result<std::unique_ptr<platform::Process>> started = client().start(
      Cancel::background(), {"verify", "//d/x y/..."}, platform::OutputMode::Separate);
  ASSERT_TRUE(started) << started.error().text();
  platform::Process& p = **started;
  // Reads until a read gives zero bytes or fails, so a failed read shows up as text cut short.
  const auto drain = [](platform::ReadPipe& pipe) {
    std::string text;
    char buffer[256];
    for (Result<std::size_t> n = pipe.read(buffer, sizeof buffer); n && *n > 0;
         n = pipe.read(buffer, sizeof buffer)) {
      text.append(buffer, *n);
    }
    return text;
  };
  // Reading one pipe to its end before the other works because the child writes just two bytes to
  // the error stream. A child that filled that pipe would block there, and this read would never
  // see the end.
  EXPECT_EQ(drain(p.output()), "a\n-p srv:1 -u ann lee verify //d/x y/...\n");
  EXPECT_EQ(drain(p.errors()), "b\n");
  const platform::ExitInfo exit = p.wait();
  EXPECT_EQ(exit.how, platform::ExitInfo::How::Exited);
  EXPECT_EQ(exit.code, 1);
  // The record puts quotes around an argument with a blank, which proves "ann lee" arrived as one;
  // the log line below joins the arguments without quotes.
  EXPECT_EQ(recorded(), "-p srv:1 -u \"ann lee\" verify \"//d/x y/...\"\n");
  EXPECT_EQ(log_.text(), Logger::formatLine(fixedTime(), LogLevel::Debug,
                                            "Running: " + testChildPath() +
                                                " -p srv:1 -u ann lee verify //d/x y/..."));
}

TEST_F(DvClientTest, CombinesBothStreamsInArrivalOrder) {
  // The error line comes between two output lines, so a client that collected the streams one
  // after the other would give a different order.
  scenario("pull -lsh => out:\"a\\n\" err:\"b\\n\" out:\"c\\n\"\n");
  const RunResult r = client().run(Cancel::background(), contract::pullQueue());
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.output, "a\nb\nc\n");
}

TEST_F(DvClientTest, FailureNamesTheCommandWrapsTheCauseAndKeepsTheOutput) {
  // The first rule has blanks around its message: they must vanish from the error text but stay in
  // the output. The second prints white space alone, which leaves nothing after the last colon of
  // the error.
  scenario(
      "* pull -lsh => err:\"  queue broken \\n\" exit:2\n"
      "* sizes -sh //d/quiet/... => out:\" \\n\\n \" exit:1\n");
  settings_.port = "srv:1";
  settings_.user = "ann";
  struct Case {
    Args args;
    std::string text;
    std::string output;
  };
  const Case cases[] = {
      {contract::pullQueue(), "dv pull -lsh: exit status 2: queue broken", "  queue broken \n"},
      {contract::sizes("//d/quiet/..."), "dv sizes -sh //d/quiet/...: exit status 1: ", " \n\n "},
  };
  for (const Case& c : cases) {
    const RunResult r = client().run(Cancel::background(), c.args);
    ASSERT_FALSE(r.status);
    // The error names the command by its own arguments; the -p and -u in front of them are left
    // out.
    EXPECT_EQ(r.status.error().text(), c.text);
    EXPECT_TRUE(r.status.error().is(ErrorKind::Process));
    EXPECT_EQ(r.output, c.output);
  }

  // The message still begins with "dv", whatever the program is called, and the kind NotFound must
  // survive the wrapping.
  settings_.bin = "corvane-no-such-dv";
  const RunResult missing = client().run(Cancel::background(), contract::depots());
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().text(),
            "dv -ztag depots: start \"corvane-no-such-dv\": executable file not found on the "
            "search path: ");
  EXPECT_TRUE(missing.status.error().is(ErrorKind::NotFound));
}

// A listing or sizing never prints that much: a client that does is a
// runaway, killed before memory runs out.
TEST_F(DvClientTest, AnOutputBeyondTheLimitKillsTheClient) {
  // The loop runs once more than the limit holds chunks: 64 MiB / 4 MiB = 16, so 17 chunks are
  // printed. The "hang" at the end keeps the child from leaving by itself, so the run can end only
  // by the kill.
  const std::string chunk = dir_.write("chunk.txt", std::string(4 * 1024 * 1024, 'x') + "\n");
  std::string actions;
  for (std::size_t i = 0; i <= kMaxCapturedOutput / (4 * 1024 * 1024); ++i) {
    actions += " out-file:" + chunk;
  }
  scenario("* =>" + actions + " hang\n");
  const RunResult r = client().run(Cancel::background(), contract::depots());
  ASSERT_FALSE(r.status);
  const std::string& text = r.status.error().text();
  EXPECT_TRUE(text.starts_with("dv -ztag depots: output larger than 64 MiB: xxx"))
      << text.substr(0, 80);
  // The error quotes just a part of the output; it must not carry the captured megabytes along.
  EXPECT_LT(text.size(), 70u * 1024);
  EXPECT_TRUE(r.status.error().is(ErrorKind::Resource));
}

TEST_F(DvClientTest, DeadlineKillsASilentChildAndTheCallerSeesItsDeadline) {
  scenario("* => hang\n");
  const Cancel cancel = Cancel::background().withTimeout(200ms);
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = client().run(cancel, contract::sizes("//d/big/..."));
  // A wide margin for slow hosts; it only has to tell a kill from an endless wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "dv sizes -sh //d/big/...: signal: killed: ");
  // The error text speaks of the signal alone; the caller learns the reason from its own handle.
  EXPECT_TRUE(cancel.deadlinePassed());
  // "signal: killed" shows the child was started and killed; whether it got
  // as far as recording its arguments depends on how fast the host starts
  // processes, so the record may hold the line or nothing.
  const std::string record = recorded();
  EXPECT_TRUE(record.empty() || record == "sizes -sh //d/big/...\n") << record;
}

TEST_F(DvClientTest, CancellingTheParentKillsChildrenUnderDerivedHandles) {
  scenario("* => hang\n");
  const Cancel scope = Cancel::background().withCancel();
  constexpr int kChildren = 4;
  std::vector<std::thread> workers;
  // Sized before any thread starts, so each worker writes its own element and the vector never
  // moves.
  std::vector<RunResult> results(kChildren);
  std::vector<Cancel> handles;
  for (int i = 0; i < kChildren; ++i) {
    // Half of the handles carry a deadline of one hour, far too late to matter, so the kill has to
    // come from the parent scope.
    handles.push_back(i % 2 == 0 ? scope.withCancel() : scope.withTimeout(1h));
  }
  for (int i = 0; i < kChildren; ++i) {
    workers.emplace_back([&, i] { results[i] = client().run(handles[i], contract::pullQueue()); });
  }
  // Every child has started (and recorded itself) before the scope ends.
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Counts record lines, one per child. Cancelling earlier could reach a worker that has not
  // started its child, and its error would then read "operation cancelled". The time limit keeps a
  // missing child from hanging the test.
  for (std::string r = recorded();
       std::count(r.begin(), r.end(), '\n') < kChildren && std::chrono::steady_clock::now() < until;
       r = recorded()) {
    std::this_thread::sleep_for(5ms);
  }
  scope.cancel();
  // Joined before the first assertion: a fatal one leaves the test at once, and destroying a
  // thread that is still joinable ends the program.
  for (std::thread& w : workers) {
    w.join();
  }
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_FALSE(results[i].status);
    EXPECT_EQ(results[i].status.error().text(), "dv pull -lsh: signal: killed: ");
    EXPECT_TRUE(handles[i].status().error().is(ErrorKind::Cancelled));
  }
}

TEST_F(DvClientTest, EndedHandleStartsNoChild) {
  const Cancel cancelled = Cancel::background().withCancel();
  cancelled.cancel();
  const RunResult r = client().run(cancelled, contract::sizes("//d/..."));
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "dv sizes -sh //d/...: operation cancelled: ");
  EXPECT_TRUE(r.status.error().is(ErrorKind::Cancelled));

  // A negative timeout gives a handle whose deadline has already passed.
  const RunResult late = client().run(Cancel::background().withTimeout(-1s), contract::depots());
  ASSERT_FALSE(late.status);
  EXPECT_EQ(late.status.error().text(), "dv -ztag depots: deadline exceeded: ");
  EXPECT_TRUE(late.status.error().is(ErrorKind::DeadlinePassed));
  // A started child would have left its arguments here, so an empty record shows that neither call
  // started one.
  EXPECT_EQ(recorded(), "");
}

TEST(Contract, ArgumentListsOfTheClientCommands) {
  EXPECT_EQ(contract::depots(), (Args{"-ztag", "depots"}));
  EXPECT_EQ(contract::dirs("//d/a/*"), (Args{"dirs", "-D", "//d/a/*"}));
  EXPECT_EQ(contract::streamDirs("//s/*/*"), (Args{"dirs", "//s/*/*"}));
  EXPECT_EQ(contract::sizes("//d/a b/..."), (Args{"sizes", "-sh", "//d/a b/..."}));
  EXPECT_EQ(contract::verifyMissing({"//d/a/...", "//d/b/..."}),
            (Args{"verify", "-q", "--only", "MISSING", "//d/a/...", "//d/b/..."}));
  // The batch form names a file of paths with -x, which goes before the verb, while verifyMissing
  // puts its paths at the end.
  EXPECT_EQ(contract::verifyBatch("/tmp/corvane-batch-1.txt"),
            (Args{"-x", "/tmp/corvane-batch-1.txt", "verify", "-qt", "--only", "MISSING"}));
  EXPECT_EQ(contract::pullQueue(), (Args{"pull", "-lsh"}));
}

}  // namespace
}  // namespace corvane
