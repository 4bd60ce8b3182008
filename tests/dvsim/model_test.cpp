// Making a server: the model file reader, the server description, the word
// syntax, the generator and its tables.
#include <gtest/gtest.h>

#include "dvsim/config.h"
#include "dvsim/fixture.h"
#include "dvsim/store.h"
#include "dvsim/text.h"
#include "dvsim/verify_lines.h"
#include "harness.h"
#include "platform/files.h"

namespace dvsim::testing {
namespace {

// One small model that uses each kind of line, with comments after a setting and after a quoted
// path. Index 0 in the revision lists is revision #1.
TEST(ModelFile, ReadsDepotsFilesRevisionsSettingsAndFaults) {
  auto m = parseModel(
      "set crlf yes   # a comment\n"
      "depot d local\n"
      "//d/z.c ok:2K*2 missing\n"
      "\"//d/a b.c\" bad:3 # comment\n"
      "fault verify //d/... exit 2 \"no way\"\n",
      "model.txt");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_TRUE(m->config.settings.crlf);
  ASSERT_EQ(m->files.size(), 2u);
  // z.c comes first in the text, but the parsed files are ordered by path, so the indexes below
  // follow that order.
  EXPECT_EQ(m->files[0].path, "//d/a b.c");  // sorted
  // "ok:2K*2" stands for two revisions of 2 * 1024 = 2048 bytes, and "missing" adds the third.
  ASSERT_EQ(m->files[1].revisions.size(), 3u);
  EXPECT_EQ(m->files[1].revisions[1].size, 2048u);
  EXPECT_EQ(m->files[1].revisions[2].archive, Archive::Missing);
  // A state without a size gets 1000 bytes.
  EXPECT_EQ(m->files[1].revisions[2].size, 1000u);
  ASSERT_EQ(m->config.faults.size(), 1u);
  // The quotes keep "no way" together as one word and are not part of the text.
  EXPECT_EQ(m->config.faults[0].text, "no way");
  EXPECT_EQ(m->config.faults[0].number, 2);
}

// Every row holds one mistake and the complete message for it, including the line number. For
// something given twice, the second place is named. In the row with depth=2, //s/x/a.c has only
// one directory level below the depot, where a file would need two, as in //s/x/y/a.c.
TEST(ModelFile, NamesTheLineOfEachMistake) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"depot d local\n//e/a.c ok\n", "model.txt:2: //e/a.c: no depot \"e\" is declared"},
      {"depot s spec\n//s/a ok\n",
       "model.txt:2: //s/a: depot \"s\" is of type spec, which holds no files"},
      {"depot s stream depth=2\n//s/x/a.c ok\n",
       "model.txt:2: //s/x/a.c: not inside a stream 2 levels below //s"},
      {"depot d local\n//d/a.c ok\n//d/a.c bad\n", "model.txt:3: //d/a.c is listed twice"},
      {"depot d local\n//d/a.c lost\n",
       "model.txt:2: revision \"lost\": state is not ok, missing, bad or deleted"},
      {"depot d local\n//d/a.c ok:huge\n",
       "model.txt:2: revision \"ok:huge\": \"huge\" is not a number"},
      {"depot d local\n//d/a.c\n", "model.txt:2: //d/a.c has no revisions"},
      {"depot d local\n//d//a.c ok\n", "model.txt:2: \"//d//a.c\" has an empty path component"},
      {"depot d local\n//d/*.c ok\n", "model.txt:2: \"//d/*.c\" holds a wildcard, # or @"},
      {"frob\n", "model.txt:1: unknown line \"frob\""},
      {"set verify.stream sideways\n",
       "model.txt:1: setting verify.stream: \"sideways\" is not one of stdout, stderr, split, "
       "alternate"},
      {"set nosuch 1\n", "model.txt:1: unknown setting \"nosuch\""},
      {"depot d local\ndepot d stream\n", "model.txt:2: depot \"d\" declared twice"},
      {"depot d local\n\"//d/a.c ok\n", "model.txt:2: unterminated quote"},
  };
  for (const auto& c : cases) {
    auto m = parseModel(c.text, "model.txt");
    // Stops here if the text was accepted, since there is then no error to read.
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().text(), c.message);
  }
}

// Quotes a word, puts it between two plain ones and splits the line again. The samples cover what
// has a meaning in the syntax (blanks, quotes, backslash, #, line ends) and bytes outside
// printable ASCII.
TEST(Words, QuotingReadsBackEveryByte) {
  for (const std::string& w : {std::string("plain"), std::string("two words"),
                               std::string("q\"uote\\"), std::string("#hash"), std::string(""),
                               std::string("tab\tnl\ncr\r"), std::string("bin\x01\x7f\xff")}) {
    auto words = splitWords("a " + quoteWord(w) + " b");
    ASSERT_TRUE(words) << w;
    // The neighbours show whether quoting held: a word that breaks apart gives more than three,
    // and an empty word that gets lost gives two.
    ASSERT_EQ(words->size(), 3u) << w;
    EXPECT_EQ((*words)[1], w);
  }
  // Words that need no quotes are written bare.
  EXPECT_EQ(quoteWord("//depot/a.c"), "//depot/a.c");
  EXPECT_EQ(quoteWord("a b"), "\"a b\"");
}

TEST(ServerDescription, ReadsBackWhatItWrites) {
  Config c;
  ASSERT_TRUE(applySetting(c.settings, "verify.stream", "split"));
  ASSERT_TRUE(applySetting(c.settings, "user.required", "alice"));
  ASSERT_TRUE(applySetting(c.settings, "pull.concurrency", "16"));
  c.depots.push_back(
      Depot{.name = "d", .type = "local", .map = "d/...", .desc = "A \"quoted\" desc"});
  c.depots.push_back(
      Depot{.name = "s", .type = "stream", .depth = "", .map = "s/...", .desc = "x"});
  // The loose words "a" and "b" become the text "a b", while times=3 is taken as an option and not
  // as part of it.
  c.faults.push_back(*parseFault({"verify", "//d/...", "exit", "2", "a", "b", "times=3"}));
  auto back = parseConfig(formatConfig(c), "server.txt");
  ASSERT_TRUE(back) << back.error().text();
  // Compares the written forms, which covers every field that is written. A field left out of the
  // writing would be absent from both sides, so the checks below look at single values.
  EXPECT_EQ(formatConfig(*back), formatConfig(c));
  EXPECT_EQ(back->settings.verifyStream, ReportStream::Split);
  EXPECT_EQ(back->settings.requiredUser, "alice");
  EXPECT_EQ(back->depots[0].desc, "A \"quoted\" desc");
  // An empty depth has to come back empty, not as some default.
  EXPECT_EQ(back->depots[1].depth, "");
  EXPECT_EQ(back->faults[0].times, 3);
  EXPECT_EQ(back->faults[0].text, "a b");
}

TEST(TextHelpers, WildcardsCountsAndHumanBytes) {
  struct Match {
    const char* pattern;
    const char* path;
    bool matches;
  } matches[] = {
      {"//d/...", "//d/a/b/c", true}, {"//d/*", "//d/a", true},
      {"//d/*", "//d/a/b", false},    {"//d/*/b", "//d/a/b", true},
      {".../*.c", "x/y/z.c", true},   {"//d/*.c", "//d/a/z.c", false},
      {"//d/a...", "//d/ab/c", true}, {"//d/a", "//d/ab", false},
      {"//*/...", "//d/x", true},     {"*", "", true},
      {"//d/*x", "//d/abx", true},    {"//d/*x", "//d/abxy", false},
  };
  for (const auto& m : matches) {
    EXPECT_EQ(matchWildcards(m.pattern, m.path), m.matches) << m.pattern << " " << m.path;
  }
  EXPECT_EQ(formatCount(0, true), "0");
  EXPECT_EQ(formatCount(999, true), "999");
  EXPECT_EQ(formatCount(1000, true), "1,000");
  EXPECT_EQ(formatCount(1234567, true), "1,234,567");
  EXPECT_EQ(formatCount(1234567, false), "1234567");
  EXPECT_EQ(humanBytes(0, HumanForm::Suffix), "0B");
  EXPECT_EQ(humanBytes(1023, HumanForm::Suffix), "1023B");
  EXPECT_EQ(humanBytes(1536, HumanForm::Suffix), "1.5KB");
  // 1048575 / 1024 is 1023.999, which would round to 1024.0KB; the value moves up to the next unit
  // instead.
  EXPECT_EQ(humanBytes(1024 * 1024 - 1, HumanForm::Suffix), "1.0MB");
  // The ULL matters: 5 << 30 does not fit in a 32-bit int.
  EXPECT_EQ(humanBytes(5ULL << 30, HumanForm::Suffix), "5.0GB");
  // The letter form gives bytes a decimal too, where the suffix form above prints a whole number.
  EXPECT_EQ(humanBytes(0, HumanForm::Letter), "0.0B");
  EXPECT_EQ(humanBytes(1023, HumanForm::Letter), "1023.0B");
  // 12493 / 1024 = 12.2.
  EXPECT_EQ(humanBytes(12493, HumanForm::Letter), "12.2K");
  EXPECT_EQ(humanBytes(1024 * 1024 - 1, HumanForm::Letter), "1.0M");
  EXPECT_EQ(humanBytes(46922785177ULL, HumanForm::Letter), "43.7G");
  EXPECT_EQ(humanBytes(3ULL << 50, HumanForm::Letter), "3.0P");
  // P is the last unit, so the number itself grows: 2^64 / 2^50 = 16384.
  EXPECT_EQ(humanBytes(UINT64_MAX, HumanForm::Letter), "16384.0P");
}

// The extension must match as a whole, dot included. "a.cc" and "x.pp" are binary although they
// end like .c and .cpp names, and "ajava" and "h" have no extension at all. Blanks and non-ASCII
// bytes earlier in the path make no difference.
TEST(VerifyLines, TheTypeComesFromTheExtensionOfShortAndLongPathsAlike) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"//d/a.c", "text"},
      {"//d/a.cc", "binary"},
      {"//depot/main/parser.cpp", "text"},
      {"//d/x.pp", "binary"},
      {"//d/notes.txt", "text"},
      {"//d/t.md", "text"},
      {"//d/s.xml", "text"},
      {"//d/p.py", "text"},
      {"//d/App.java", "text"},
      {"//d/ajava", "binary"},
      {"//d/img.png", "binary"},
      {"//d/h", "binary"},
      {"//d/art assets/io5.h", "text"},
      {"//dépôt 2/données/é.c", "text"},
  };
  for (const auto& c : cases) {
    // The 2 comes out as the revision "#2" and the 5 as "change 1005" in the long form.
    const Found f{0, 2, 5, Archive::Missing, c.path};
    const std::string want =
        std::string(c.path) + "#2 - edit change 1005 (" + c.type + ") MISSING!";
    EXPECT_EQ(reportText(f, VerifyForm::Long, ""), want);
  }
}

// The tables of a server, byte for byte.
std::string tables(const std::string& dir) {
  // Joins the tables with a "|" after each, so that bytes moving from the end of one table to the
  // start of the next still change the result.
  std::string all;
  for (const char* t : kStoreTables) {
    all += slurp(corvane::platform::joinPath(dir, t)) + "|";
  }
  return all;
}

TEST(Generator, TheSameOptionsMakeTheSameServer) {
  const std::vector<std::string> opts = {"--revisions",     "5000", "--seed",    "42",
                                         "--stream-depots", "1",    "--streams", "5",
                                         "--stream-depth",  "2",    "--bad",     "1%"};
  Server a(Server::Generate{}, opts);
  Server b(Server::Generate{}, opts);
  // The two servers lie in different temporary directories, so nothing that depends on the place
  // may get into the tables or the description.
  EXPECT_EQ(tables(a.dir()), tables(b.dir()));
  EXPECT_EQ(slurp(a.dir() + "/server.txt"), slurp(b.dir() + "/server.txt"));
  std::vector<std::string> other = opts;
  // Index 3 is the value after "--seed"; it has to move along if the options above are reordered.
  other[3] = "43";
  Server c(Server::Generate{}, other);
  EXPECT_NE(tables(a.dir()), tables(c.dir()));
}

TEST(Generator, MakesExactlyTheRevisionsAskedForInSortedOrder) {
  // The rows look for rounding losses: a single revision, 7 that do not divide by 5 per file, a
  // depot of weight 0, and no local depots at all.
  struct Case {
    std::vector<std::string> opts;
    std::uint64_t revisions;
  } cases[] = {
      {{"--revisions", "1"}, 1},
      {{"--revisions", "7", "--revs-per-file", "5"}, 7},
      {{"--revisions", "12345", "--local-depots", "3", "--depot-weights", "5,1,0"}, 12345},
      {{"--revisions", "20000", "--local-depots", "0", "--stream-depots", "2", "--streams", "9",
        "--stream-depth", "3"},
       20000},
      {{"--revisions", "9000", "--local-depots", "2", "--stream-depots", "2", "--streams", "5",
        "--stream-depth", "2", "--odd-names"},
       9000},
  };
  for (const auto& c : cases) {
    Server s(Server::Generate{}, c.opts);
    auto store = Store::open(s.dir());
    ASSERT_TRUE(store) << store.error().text();
    EXPECT_EQ(store->revisionCount(), c.revisions);
    // Starts at 1 and compares with the entry before, so a store with one file needs no special
    // case. The strict comparison also rules out a path that occurs twice.
    for (std::uint64_t i = 1; i < store->fileCount(); ++i) {
      ASSERT_LT(store->path(i - 1), store->path(i));
    }
  }
}

TEST(Generator, SharesStreamsAndDepotsFollowTheOptions) {
  Server s(Server::Generate{},
           {"--revisions", "100000", "--missing", "0.05", "--bad", "0.01", "--stream-depots", "1",
            "--streams", "6", "--stream-depth", "2", "--depot-weights", "3,1"});
  auto store = Store::open(s.dir());
  ASSERT_TRUE(store);
  const double share = static_cast<double>(store->problemCount()) / 100000.0;
  // Missing and bad together: 0.05 + 0.01 = 0.06. The tolerance allows 5500 to 6500 problems among
  // 100000 revisions.
  EXPECT_NEAR(share, 0.06, 0.005);
  const Outcome streams = s.run({"dirs", "//streams/*/*"});
  // The streams lie two levels down, so the pattern lists one line for each of the six.
  EXPECT_EQ(std::count(streams.out.begin(), streams.out.end(), '\n'), 6);
  const Outcome depots = s.run({"-ztag", "depots"});
  // The options ask for a stream depot but not for spec, archive or remote ones; those come by
  // default. The newline in the search keeps a longer type name from matching.
  for (const char* t : {"local", "stream", "spec", "archive", "remote"}) {
    EXPECT_NE(depots.out.find(std::string("... type ") + t + "\n"), std::string::npos) << t;
  }
  const std::string local = s.run({"sizes", "-sa", "//depot/..."}).out;
  // Weights 3,1 give the local depot three quarters of 100000. With -sa the number counts
  // revisions. If " files" were not found, substr would return the whole output and the comparison
  // would fail.
  EXPECT_EQ(local.substr(0, local.find(" files")), "//depot/... 75000");
}

TEST(Generator, OddNamesPutBlanksAndNonAsciiInDepotDirectoryAndFileNames) {
  Server s(Server::Generate{},
           {"--revisions", "6000", "--local-depots", "2", "--stream-depots", "2", "--streams", "4",
            "--stream-depth", "2", "--odd-names", "--no-other-depots"});
  const std::string depots = s.run({"-ztag", "depots"}).out;
  // Only the second depot of each kind gets an odd name; the first keeps the plain one.
  for (const char* name : {"depot", "dépôt 2", "streams", "strömme 2"}) {
    EXPECT_NE(depots.find(std::string("... name ") + name + "\n"), std::string::npos) << name;
  }
  const std::string dirs = s.run({"dirs", "-D", "//dépôt 2/..."}).out;
  EXPECT_NE(dirs.find("//dépôt 2/my docs\n"), std::string::npos) << dirs;
  EXPECT_NE(dirs.find("//dépôt 2/données\n"), std::string::npos) << dirs;
  // With depth 2 the stream is the second component, "dév 1", below the plain "proj1".
  EXPECT_NE(s.run({"dirs", "//strömme 2/*/*"}).out.find("//strömme 2/proj1/dév 1\n"),
            std::string::npos);
  const std::string files = s.run({"sizes", "//depot/..."}).out;
  EXPECT_NE(files.find("/read me"), std::string::npos);
  EXPECT_NE(files.find("/naïve notes"), std::string::npos);
  // Every revision is reachable through its odd path.
  const Outcome all = s.run({"verify", "-q", "//dépôt 2/...", "//strömme 2/..."});
  // Status 1 is the expected result: no --missing is given, and the generator's default share
  // still leaves problems to report.
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.err.find("//dépôt 2/"), std::string::npos);
  // Without the option the names stay plain.
  Server plain(Server::Generate{}, {"--revisions", "6000", "--local-depots", "2"});
  // The plain counterpart of "dépôt 2" is "depot2", without the blank.
  EXPECT_NE(plain.run({"-ztag", "depots"}).out.find("... name depot2\n"), std::string::npos);
}

TEST(Init, RefusesToReplaceAServerWithoutForce) {
  Server s(Server::Generate{}, {"--revisions", "10"});
  // Uses runArgs because init takes the directory as its own argument and not through -p.
  const Outcome again = s.runArgs({"init", s.dir(), "--revisions", "20"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already holds a simulated server"), std::string::npos);
  EXPECT_EQ(s.runArgs({"init", s.dir(), "--revisions", "20", "--force"}).status, 0);
  // Exactly 20, not 10 + 20: --force replaces the old server and does not add to it. The compared
  // text is 20 characters long, which only happens to equal the count.
  EXPECT_EQ(s.run({"sizes", "-sa", "//depot/..."}).out.substr(0, 20), "//depot/... 20 files");
  // New directory names, so that the refusal comes from the value and not from a server already
  // there: "x" is not a number, and a share of 2 is more than the whole.
  EXPECT_EQ(s.runArgs({"init", s.dir() + "2", "--revisions", "x"}).status, 1);
  EXPECT_EQ(s.runArgs({"init", s.dir() + "3", "--missing", "2"}).status, 1);
}

}  // namespace
}  // namespace dvsim::testing
