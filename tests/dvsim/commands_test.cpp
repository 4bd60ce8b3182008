// Each client command of dvsim on a small model file: exact output, streams
// and exit status.
#include <gtest/gtest.h>

#include "harness.h"

namespace dvsim::testing {
namespace {

// Sorted, the files are: main-x/d.c before main/a.c ("-" sorts before "/").
// The selection tests read verify's short form on standard output; the
// default shapes are the real client's (real_output_test.cpp).
constexpr const char* kModel = R"(# a small server
set verify.format short
set verify.stream stdout
depot depot local
depot streams stream depth=2
depot spec spec suffix=.spec
depot old archive desc="Old revisions"
//depot/main/a.c        ok ok missing
//depot/main/b.c        bad:2K
//depot/main/sub/c.txt  ok*3 missing:5M
//depot/main-x/d.c      missing
//depot/top.txt         ok
//streams/team/main/f.c ok missing
//streams/team/dev/g.c  bad
//streams/ops/main/h.c  ok
)";

// GoogleTest builds a new fixture for each TEST_F, so each test starts from kModel and its
// settings, whatever another test has set.
class Commands : public ::testing::Test {
 protected:
  Server server{kModel};
};

// The attributes depend on the type: streamdepth appears only for the stream depot and suffix only
// for the spec depot. The depot with a desc in the model shows that text, the others the default
// one.
TEST_F(Commands, TaggedDepotsListEveryAttributeAndABlankLineAfterEachDepot) {
  const Outcome o = server.run({"-ztag", "depots"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "... name depot\n... time 1700000000\n... type local\n... map depot/...\n"
            "... desc Created by dvsim.\n\n"
            "... name streams\n... time 1700000000\n... type stream\n... map streams/...\n"
            "... streamdepth 2\n... desc Created by dvsim.\n\n"
            "... name spec\n... time 1700000000\n... type spec\n... suffix .spec\n"
            "... map spec/...\n... desc Created by dvsim.\n\n"
            "... name old\n... time 1700000000\n... type archive\n... map old/...\n"
            "... desc Old revisions\n\n");
  EXPECT_EQ(o.err, "");
}

// Each case changes at most one setting and expects the other key to keep its default form. The
// first case changes nothing and so pins down the defaults.
TEST_F(Commands, DepotsCanUseTheOtherKeyNamesDepthFormsAndPlainLines) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string name;
    std::string depth;
  } cases[] = {
      {{}, "... name streams\n", "... streamdepth 2\n"},
      {{{"depots.keys", "depot"}}, "... depot streams\n", "... streamdepth 2\n"},
      {{{"depots.depth-key", "depth"}}, "... name streams\n", "... depth 2\n"},
      {{{"depots.depth-form", "path"}}, "... name streams\n", "... streamdepth //streams/2\n"},
  };
  for (const auto& c : cases) {
    // A set lasts for the later runs on the same server, so each case needs its own; on a shared
    // one the key names of one case would leak into the next.
    Server fresh(kModel);
    for (const auto& [key, value] : c.settings) {
      ASSERT_EQ(fresh.run({"set", key, value}).status, 0);
    }
    const Outcome tagged = fresh.run({"-z", "tag", "depots"});
    // Searching for the name together with the start of the next line shows that time follows it
    // directly.
    EXPECT_NE(tagged.out.find(c.name + "... time"), std::string::npos) << tagged.out;
    EXPECT_NE(tagged.out.find(c.depth), std::string::npos) << tagged.out;
    // Plain lines carry the depth as a bare number after the type, whatever the form.
    EXPECT_TRUE(fresh.run({"depots"})
                    .out.starts_with(
                        "Depot depot 2023/11/14 local depot/... 'Created by dvsim.'\n"
                        "Depot streams 2023/11/14 stream 2 streams/... 'Created by dvsim.'\n"));
  }
}

// The 2 at the end of //streams/2 is the depth, not a directory name. The form changes how the
// depth is written, not where the generated streams lie.
TEST(DepotsModel, TheGeneratorCanWriteDepthsAsPaths) {
  Server server(Server::Generate{}, {"--revisions", "100", "--stream-depots", "1", "--streams", "4",
                                     "--stream-depth", "2", "--stream-depth-form", "path"});
  const std::string out = server.run({"-ztag", "depots"}).out;
  EXPECT_NE(out.find("... streamdepth //streams/2\n"), std::string::npos) << out;
  // The streams still lie two levels down.
  EXPECT_TRUE(server.run({"dirs", "//streams/*/*"}).out.starts_with("//streams/proj1/dev1\n"));
}

// The depth text is passed on without being read as a number, so "two" comes out as it stands. An
// empty depth drops the line, which the second search proves by expecting desc right after map.
TEST(DepotsModel, StreamDepthIsListedAsWrittenOrNotAtAll) {
  Server server(
      "depot a stream depth=two\n"
      "depot b stream depth=\n"
      "depot c local\n");
  const std::string out = server.run({"-ztag", "depots"}).out;
  EXPECT_NE(
      out.find(
          "... name a\n... time 1700000000\n... type stream\n... map a/...\n... streamdepth two\n"),
      std::string::npos);
  EXPECT_NE(out.find("... name b\n... time 1700000000\n... type stream\n... map b/...\n... desc"),
            std::string::npos);
}

struct DirsCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

TEST_F(Commands, DirsListsMatchingDirectoriesOnePerLine) {
  const DirsCase cases[] = {
      {{"-D", "//depot/*"}, "//depot/main-x\n//depot/main\n", ""},
      {{"-D", "//depot/main/*"}, "//depot/main/sub\n", ""},
      {{"//streams/*/*"}, "//streams/ops/main\n//streams/team/dev\n//streams/team/main\n", ""},
      {{"//streams/*"}, "//streams/ops\n//streams/team\n", ""},
      {{"//streams/team/*"}, "//streams/team/dev\n//streams/team/main\n", ""},
      {{"//depot/ma*"}, "//depot/main-x\n//depot/main\n", ""},
      {{"//depot/main/"}, "//depot/main\n", ""},
      {{"//depot/..."}, "//depot/main-x\n//depot/main\n//depot/main/sub\n", ""},
      {{"//*"}, "//depot\n//streams\n", ""},
      {{"-D", "//depot/nope/*"}, "", "//depot/nope/* - no such file(s).\n"},
      {{"-D", "//depot/main/sub/*"}, "", "//depot/main/sub/* - no such file(s).\n"},
      {{"//spec/*"}, "", "//spec/* - no such file(s).\n"},
      {{"//depot/main/*", "//nowhere/*"}, "//depot/main/sub\n", "//nowhere/* - no such file(s).\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"dirs"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = server.run(args);
    // A pattern without a match is no failure: it gives a message on standard error, the other
    // patterns are still answered, and the status stays 0.
    EXPECT_EQ(o.status, 0) << c.args.back();
    EXPECT_EQ(o.out, c.out) << c.args.back();
    EXPECT_EQ(o.err, c.err) << c.args.back();
  }
}

TEST_F(Commands, SizesSummarisesFilesAndBytesOfEachSpec) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-sh", "//depot/..."}, "//depot/... 5 files 5.0M bytes\n"},
      {{"-s", "//depot/..."}, "//depot/... 5 files 5247928 bytes\n"},
      {{"-sh", "//depot/main/*"}, "//depot/main/* 2 files 3.0K bytes\n"},
      {{"-sha", "//depot/main/..."}, "//depot/main/... 8 files 5.0M bytes\n"},
      {{"-s", "//depot/main/a.c#2"}, "//depot/main/a.c#2 1 files 1000 bytes\n"},
      {{"//depot/main/*"}, "//depot/main/a.c#3 1000 bytes\n//depot/main/b.c#1 2048 bytes\n"},
      {{"-sh", "//streams/...", "//depot/top.txt"},
       "//streams/... 3 files 2.9K bytes\n//depot/top.txt 1 files 1000.0B bytes\n"},
  };
  // With -a each revision counts as a file, so //depot/main/... gives 3 + 1 + 4 = 8. Without -s
  // each file has a line of its own that names its head revision.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"sizes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = server.run(args);
    EXPECT_EQ(o.status, 0) << c.args.back();
    EXPECT_EQ(o.out, c.out) << c.args.back();
    EXPECT_EQ(o.err, "") << c.args.back();
  }
}

// The exit status does not tell an empty result from a filled one; only the message on standard
// error does.
TEST_F(Commands, SizesOfNothingIsADiagnosticWithStatusZero) {
  const Outcome o = server.run({"sizes", "-sh", "//depot/nope/..."});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "//depot/nope/... - no such file(s).\n");
}

// The suffix form joins the unit to the number and drops the word bytes, and a size below 1024
// loses its decimal: 1000B instead of 1000.0B bytes.
TEST_F(Commands, SizesTakesSimulatedTimePerFileAndCanSeparateThousandsOrSuffixUnits) {
  ASSERT_EQ(server.run({"set", "sizes.human", "suffix"}).status, 0);
  EXPECT_EQ(server.run({"sizes", "-sh", "//depot/...", "//depot/top.txt"}).out,
            "//depot/... 5 files 5.0MB\n//depot/top.txt 1 files 1000B\n");
  ASSERT_EQ(server.run({"set", "sizes.us-per-file", "250"}).status, 0);
  // Clears the time counted so far, so that only the next run is measured.
  server.clock.slept = 0;
  EXPECT_EQ(server.run({"sizes", "-sh", "//depot/..."}).status, 0);
  // slept counts nanoseconds: five files at 250 microseconds each.
  EXPECT_EQ(server.clock.slept, 5 * 250'000);

  // 12000 revisions at 3 per file make 4000 files, enough to need a separator. The 23 characters
  // compared end with the word files, so the byte total is not checked.
  Server big(Server::Generate{},
             {"--revisions", "12000", "--revs-per-file", "3", "--no-other-depots"});
  ASSERT_EQ(big.run({"set", "sizes.commas", "yes"}).status, 0);
  EXPECT_EQ(big.run({"sizes", "-s", "//depot/..."}).out.substr(0, 23), "//depot/... 4,000 files");
}

// --only MISSING lets BAD reports through as well. The order is that of the paths, so main-x comes
// before main here too.
TEST_F(Commands, VerifyReportsMissingAndBadRevisionsInPathOrder) {
  const Outcome o =
      server.run({"verify", "-q", "--only", "MISSING", "//depot/...", "//streams/..."});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "//depot/main-x/d.c#1 - MISSING!\n"
            "//depot/main/a.c#3 - MISSING!\n"
            "//depot/main/b.c#1 - BAD!\n"
            "//depot/main/sub/c.txt#4 - MISSING!\n"
            "//streams/team/dev/g.c#1 - BAD!\n"
            "//streams/team/main/f.c#2 - MISSING!\n");
  EXPECT_EQ(o.err, "");
}

// Without a revision number a spec covers the whole history of its files. With #2 it picks one
// good revision of a.c, so nothing is reported and the status is 0, although #3 of the same file
// is missing.
TEST_F(Commands, VerifyTakesEachKindOfSpec) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"//depot/main/*"}, "//depot/main/a.c#3 - MISSING!\n//depot/main/b.c#1 - BAD!\n", 1},
      {{"//depot/main/a.c#3"}, "//depot/main/a.c#3 - MISSING!\n", 1},
      {{"//depot/main/a.c#2"}, "", 0},
      {{"//depot/top.txt"}, "", 0},
      {{"//depot/*/a.c"}, "//depot/main/a.c#3 - MISSING!\n", 1},
      {{"//.../g.c"}, "//streams/team/dev/g.c#1 - BAD!\n", 1},
      {{"//streams/team/main/..."}, "//streams/team/main/f.c#2 - MISSING!\n", 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify", "-q", "--only", "MISSING"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = server.run(args);
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.status, c.status) << c.args[0];
  }
  // --only BAD is the narrower choice: the three missing revisions under //depot stay out of the
  // report.
  const Outcome bad = server.run({"verify", "-q", "--only", "BAD", "//depot/..."});
  EXPECT_EQ(bad.out, "//depot/main/b.c#1 - BAD!\n");
}

// split sends MISSING to standard output and BAD to standard error, while alternate changes the
// stream with each report. The reports here run MISSING, BAD, MISSING, so both settings lead to
// the same two texts.
TEST_F(Commands, VerifyPutsReportsOnTheStreamsTheModelSays) {
  ASSERT_EQ(server.run({"set", "verify.stream", "split"}).status, 0);
  Outcome o = server.run({"verify", "-q", "--only", "MISSING", "//depot/main/..."});
  EXPECT_EQ(o.out, "//depot/main/a.c#3 - MISSING!\n//depot/main/sub/c.txt#4 - MISSING!\n");
  EXPECT_EQ(o.err, "//depot/main/b.c#1 - BAD!\n");
  // both holds the two streams in the order of writing, which shows that the path order is kept
  // across them.
  EXPECT_EQ(o.both,
            "//depot/main/a.c#3 - MISSING!\n//depot/main/b.c#1 - BAD!\n"
            "//depot/main/sub/c.txt#4 - MISSING!\n");

  ASSERT_EQ(server.run({"set", "verify.stream", "stderr"}).status, 0);
  o = server.run({"verify", "-q", "--only", "MISSING", "//depot/main/..."});
  EXPECT_EQ(o.out, "");
  // With standard output empty, equal sizes mean that the whole output went to standard error.
  EXPECT_EQ(o.err.size(), o.both.size());

  ASSERT_EQ(server.run({"set", "verify.stream", "alternate"}).status, 0);
  o = server.run({"verify", "-q", "--only", "MISSING", "//depot/main/..."});
  EXPECT_EQ(o.out, "//depot/main/a.c#3 - MISSING!\n//depot/main/sub/c.txt#4 - MISSING!\n");
  EXPECT_EQ(o.err, "//depot/main/b.c#1 - BAD!\n");
}

// Change numbers run through the revisions in path order from 1000: d.c has 1000, a.c has 1001 to
// 1003 and b.c has 1004. A file's first revision is an add, and the later ones here are edits.
TEST_F(Commands, VerifyLongFormAndExitStatusFollowTheSettings) {
  ASSERT_EQ(server.run({"set", "verify.format", "long"}).status, 0);
  ASSERT_EQ(server.run({"set", "verify.exit-on-report", "no"}).status, 0);
  const Outcome o =
      server.run({"verify", "-q", "--only", "MISSING", "//depot/main-x/...", "//depot/main/*"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            "//depot/main-x/d.c#1 - add change 1000 (text) MISSING!\n"
            "//depot/main/a.c#3 - edit change 1003 (text) MISSING!\n"
            "//depot/main/b.c#1 - add change 1004 (text) BAD!\n");
  // With -t the reports go to standard error even though the model sends those of a plain verify
  // to standard output.
  const Outcome t = server.run({"verify", "-qt", "//depot/main-x/..."});
  EXPECT_EQ(t.err, "//depot/main-x/d.c#1 - add change 1000 (text) MISSING! (transfer scheduled)\n");
  EXPECT_EQ(t.status, 1);  // transfer.exit-on-report stays at its default
}

// The time grows with the revisions looked at, good ones included, not with the four that are
// missing or bad.
TEST_F(Commands, VerifyTakesSimulatedTimePerRevisionUnderItsSpecs) {
  ASSERT_EQ(server.run({"set", "verify.us-per-revision", "300"}).status, 0);
  server.clock.slept = 0;
  EXPECT_EQ(server.run({"verify", "-q", "//depot/..."}).status, 1);
  EXPECT_EQ(server.clock.slept, 10 * 300'000);  // the depot's ten revisions
}

// The status 1 comes from the report on d.c and not from the spec without a match; the last check
// runs that spec alone and gets 0.
TEST_F(Commands, VerifyOfNothingIsADiagnosticAndOtherSpecsStillRun) {
  const Outcome o =
      server.run({"verify", "-q", "--only", "MISSING", "//depot/nope/...", "//depot/main-x/..."});
  EXPECT_EQ(o.err, "//depot/nope/... - no such file(s).\n");
  EXPECT_EQ(o.out, "//depot/main-x/d.c#1 - MISSING!\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(server.run({"verify", "-q", "//depot/nope/..."}).status, 0);
}

// Good revisions are listed in the long form although the model sets the short one, which shapes
// only the reports on missing and bad revisions.
TEST_F(Commands, VerifyWithoutQuietListsGoodRevisionsToo) {
  const Outcome o = server.run({"verify", "//depot/main/a.c"});
  EXPECT_EQ(o.out,
            "//depot/main/a.c#1 - add change 1001 (text) 1000 bytes\n"
            "//depot/main/a.c#2 - edit change 1002 (text) 1000 bytes\n"
            "//depot/main/a.c#3 - MISSING!\n");
}

TEST_F(Commands, UsageErrorsAndUnknownThingsFailWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"verify", "-k", "//depot/..."}, "Invalid option: -k.\n"},
      {{"verify", "-q"}, "Missing file argument.\n"},
      {{"verify", "-q", "--only", "LOST", "//depot/..."}, "--only takes MISSING or BAD.\n"},
      {{"verify", "-q", "depot/..."}, "depot/... - not a depot path.\n"},
      {{"sizes", "-x", "//depot/..."}, "Invalid option: -x.\n"},
      {{"dirs"}, "Missing pattern.\n"},
      {{"frobnicate"}, "Unknown command.  Try 'dvsim help' for info.\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = server.run(c.args);
    EXPECT_EQ(o.status, 1) << c.args[0];
    // Only the end is compared, since usage lines may come before the message, as they do when
    // pull refuses -h.
    EXPECT_TRUE(o.err.ends_with(c.err)) << o.err;
  }
  // runArgs is given its own -p here, naming a place in the temporary directory where this test
  // has set up no server.
  const Outcome none = server.runArgs({"-p", server.temp().file("nothing-here"), "pull", "-lsh"});
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no simulated server in"), std::string::npos);
  EXPECT_EQ(server.runArgs({"-q"}).status, 1);
}

// An empty queue is no error. The summary still prints its line of zeros, while the plain list
// prints nothing at all.
TEST_F(Commands, PullOfAnEmptyQueue) {
  const Outcome o = server.run({"pull", "-lsh"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "File transfers: 0 active/0 total, bytes: 0.0B active/0.0B total.\n");
  EXPECT_EQ(server.run({"pull", "-l"}).out, "");
}

// The directories cover each mix: gone holds only deleted files, half one deleted and one live
// file, and live only a live one.
TEST(DeletedRevisions, AreGoneFromTheHeadButNotFromTheHistory) {
  Server server(R"(
depot depot local
depot streams stream depth=1
//depot/live/a.c       ok
//depot/gone/b.c       ok missing deleted
//depot/gone/sub/c.c   ok deleted
//depot/half/d.c       ok deleted
//depot/half/e.c       ok:2K
//streams/main/f.c     ok
//streams/old/g.c      missing deleted
)");
  // dirs -D lists every directory that ever held a file; without -D only
  // those holding a file at the head.
  EXPECT_EQ(server.run({"dirs", "-D", "//depot/*"}).out,
            "//depot/gone\n//depot/half\n//depot/live\n");
  // half stays because e.c is there at the head; gone drops out together with its subdirectory.
  EXPECT_EQ(server.run({"dirs", "//depot/*"}).out, "//depot/half\n//depot/live\n");
  EXPECT_EQ(server.run({"dirs", "-D", "//depot/..."}).out,
            "//depot/gone\n//depot/gone/sub\n//depot/half\n//depot/live\n");
  EXPECT_EQ(server.run({"dirs", "//depot/..."}).out, "//depot/half\n//depot/live\n");
  EXPECT_EQ(server.run({"dirs", "//streams/*"}).out, "//streams/main\n");
  EXPECT_EQ(server.run({"dirs", "-D", "//streams/*"}).out, "//streams/main\n//streams/old\n");
  // gone/sub once held c.c, so -D finds it, while without -D the same pattern matches nothing.
  const Outcome gone = server.run({"dirs", "//depot/gone/*"});
  EXPECT_EQ(gone.err, "//depot/gone/* - no such file(s).\n");
  EXPECT_EQ(server.run({"dirs", "-D", "//depot/gone/*"}).out, "//depot/gone/sub\n");

  // sizes counts what is there at the head; -a every revision but the deletes.
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/..."}).out, "//depot/... 2 files 3048 bytes\n");
  // Without the deletes, 1 + 2 + 1 + 1 + 1 = 6 revisions remain, five of 1000 bytes and one of
  // 2048. The missing b.c#2 counts with its size.
  EXPECT_EQ(server.run({"sizes", "-sa", "//depot/..."}).out, "//depot/... 6 files 7048 bytes\n");
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/half/*"}).out,
            "//depot/half/* 1 files 2048 bytes\n");
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/gone/..."}).err,
            "//depot/gone/... - no such file(s).\n");
  // Naming a revision reaches past the deleted head, where the plain spec above finds nothing.
  EXPECT_EQ(server.run({"sizes", "-s", "//depot/gone/b.c#2"}).out,
            "//depot/gone/b.c#2 1 files 1000 bytes\n");

  // A deleting revision has no archive to miss; the older missing one still counts.
  ASSERT_EQ(server.run({"set", "verify.format", "short"}).status, 0);
  // This model sets no verify.stream, so the reports go to the default, standard error.
  const Outcome v = server.run({"verify", "-q", "//depot/...", "//streams/..."});
  EXPECT_EQ(v.err, "//depot/gone/b.c#2 - MISSING!\n//streams/old/g.c#1 - MISSING!\n");
  // A delete is listed without a size, unlike the good revision before it.
  EXPECT_EQ(server.run({"verify", "//depot/half/d.c"}).out,
            "//depot/half/d.c#1 - add change 1005 (text) 1000 bytes\n"
            "//depot/half/d.c#2 - delete change 1006 (text)\n");
  EXPECT_NE(server.run({"info"}).out.find("Missing or bad in the model: 2\n"), std::string::npos);
}

// Bare means that no pattern stands in front of the message. An empty pattern gives it under the
// default setting; after the set, a pattern that was named gives it too.
TEST_F(Commands, AnEmptyPatternOrTheSettingGivesTheBareNoSuchFiles) {
  EXPECT_EQ(server.run({"dirs", ""}).err, "No such file(s).\n");
  EXPECT_EQ(server.run({"sizes", "-sh", ""}).err, "No such file(s).\n");
  ASSERT_EQ(server.run({"set", "no-such.form", "bare"}).status, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dirs", "-D", "//depot/nope/*"},
           {"sizes", "-sh", "//depot/nope/..."},
           {"verify", "-q", "--only", "MISSING", "//depot/nope/..."}}) {
    const Outcome o = server.run(args);
    // The setting changes the wording only, so the status stays 0 as with the longer message.
    EXPECT_EQ(o.status, 0) << args[0];
    EXPECT_EQ(o.out, "") << args[0];
    EXPECT_EQ(o.err, "No such file(s).\n") << args[0];
  }
}

// Only -h is refused. -l and -s go on working and give plain numbers, 0 where -h would write 0.0B.
TEST_F(Commands, PullCanRefuseMinusHAsOlderClientsDo) {
  ASSERT_EQ(server.run({"set", "pull.refuse-h", "yes"}).status, 0);
  const Outcome refused = server.run({"pull", "-lsh"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Usage: pull [-l [-s]]\nInvalid option: -h.\n");
  EXPECT_EQ(server.run({"pull", "-ls"}).out,
            "File transfers: 0 active/0 total, bytes: 0 active/0 total.\n");
}

TEST_F(Commands, TaggedPullGivesTheFiguresAsKeys) {
  // verify -t fills the queue that pull then shows, in the order of the arguments: 2048 bytes of
  // b.c and 1000 of d.c make the 3048 below. Oldest means first scheduled, not lowest in number,
  // as d.c has change 1000.
  ASSERT_EQ(server.run({"verify", "-qt", "//depot/main/b.c", "//depot/main-x/d.c"}).status, 1);
  const Outcome o = server.run({"-ztag", "pull", "-ls"});
  EXPECT_EQ(o.status, 0);
  // Both run at once; the oldest is b.c, scheduled first (change 1004).
  EXPECT_EQ(o.out,
            "... replicaTransfersActive 2\n... replicaTransfersTotal 2\n"
            "... replicaBytesActive 3048\n... replicaBytesTotal 3048\n"
            "... replicaOldestChange 1004\n");
  // The 60 characters hold both transfer counts and the start of the next line, so the way -h
  // writes the byte figures is left open.
  EXPECT_EQ(server.run({"-ztag", "pull", "-lsh"}).out.substr(0, 60),
            "... replicaTransfersActive 2\n... replicaTransfersTotal 2\n...");
}

// The figures add up from the model: 5 + 3 files, 10 + 4 revisions, and four missing plus two bad.
TEST_F(Commands, InfoDescribesTheServer) {
  const Outcome o = server.run({"info"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("Files: 8\nRevisions: 14\nMissing or bad in the model: 6\n"),
            std::string::npos)
      << o.out;
}

}  // namespace
}  // namespace dvsim::testing
