/*
 * Covers argument files at two levels. The first tests call readArgumentFile through readFile and
 * check how bytes become arguments and which content is refused, with the exact message. The later
 * ones go through App::parse, where "@file" on the command line is replaced by the file's lines,
 * and check the positions in which that happens and the limits on nesting and on the number of
 * files. Files are written into a TempDir that each test makes for itself.
 */
#include "cli/argfile.h"

#include <gtest/gtest.h>

#include "cli/app.h"
#include "../testlib/temp_dir.h"
#include "util/format.h"

namespace corvane::cli {
namespace {

// Gives each read the full budget, so a read is not charged for the ones before it in the same
// test.
Result<std::vector<std::string>> readFile(const std::string& path) {
  std::size_t budget = kMaxArgumentFileBytes;
  return readArgumentFile(path, budget);
}

using corvane::testing::TempDir;
using Lines = std::vector<std::string>;

// A carriage return is dropped before a line feed and at the end of the file, but kept inside a
// line. Spaces around an argument are kept, so "#" marks a comment in the first column alone. A
// line of blanks is skipped, and a no-break space counts as blank. The byte-order mark is removed
// at the start of the file; on a later line it stays part of the argument.
TEST(ArgumentFile, GivesOneArgumentPerLineAndSkipsBlanksAndComments) {
  TempDir dir;
  const struct {
    const char* content;
    Lines args;
  } cases[] = {
      {"", {}},
      {"--input\n/a path/with spaces\n", {"--input", "/a path/with spaces"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"last line without end", {"last line without end"}},
      {"cr at end\r", {"cr at end"}},
      {"in\rside\n", {"in\rside"}},
      {"  padded  \n", {"  padded  "}},
      {"\n \t\n\r\n\xC2\xA0\nx\n", {"x"}},
      {"# comment\n#\n  # not a comment\n", {"  # not a comment"}},
      {"a\n\n\nb", {"a", "b"}},
      // Notepad's byte-order mark before the first line is not an argument.
      {"\xEF\xBB\xBF--input\r\nx\r\n", {"--input", "x"}},
      {"\xEF\xBB\xBF# comment\nx", {"x"}},
      {"a\n\xEF\xBB\xBF"
       "b\n",
       {"a",
        "\xEF\xBB\xBF"
        "b"}},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so it has to be read before the next one is written.
    const std::string path = dir.write("args.txt", c.content);
    const Result<Lines> r = readFile(path);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.args) << quote(c.content);
  }
}

TEST(ArgumentFile, RefusesALineThatDoesNotFitIn64KiB) {
  TempDir dir;
  // The longest line accepted is one byte short of kMaxArgumentLineBytes, with or without a line
  // end after it. The extra "a" in long.txt makes the line exactly that size, which is refused.
  const std::string fits(kMaxArgumentLineBytes - 1, 'a');
  EXPECT_EQ(*readFile(dir.write("fits.txt", fits + "\nb\n")), (Lines{fits, "b"}));
  EXPECT_EQ(*readFile(dir.write("last.txt", fits)), Lines{fits});

  const std::string path = dir.write("long.txt", "a\n" + fits + "a\n");
  const Result<Lines> r = readFile(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "failed to read arguments from " + quote(path) + ": line too long");

  // Short lines without end (a pipe that never closes) run into the bound
  // of all argument files together.
  std::string many;
  // Stops at the first size above the bound. For 16 MiB, 16777216 bytes, that is 1864136 lines of
  // 9 bytes, or 16777224 bytes.
  while (many.size() <= kMaxArgumentFileBytes) {
    many += "--resume\n";
  }
  const std::string big = dir.write("many.txt", many);
  const Result<Lines> b = readFile(big);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(),
            "failed to read arguments from " + quote(big) + ": argument files of more than 16 MiB");
}

TEST(ArgumentFile, RefusesUTF16NamingTheEncoding) {
  TempDir dir;
  std::string unmarked;
  // This makes 80000 bytes, more than a line may hold, so the case also shows that the NUL bytes
  // are reported in preference to the line's length. The explicit length 2 keeps the NUL, where a
  // plain C string would end.
  for (int i = 0; i < 40000; ++i) {
    unmarked += std::string("a\0", 2);  // no line end within the 64 KiB
  }
  // With a byte-order mark the encoding is stated as a fact; without one it is inferred from NUL
  // bytes in the first line, and the message says "looks like".
  const struct {
    std::string content;
    const char* problem;
  } cases[] = {
      {std::string("\xFF\xFE-\0-\0i\0n\0\r\0\n\0", 14),
       "is UTF-16 text (it begins with a UTF-16 byte-order mark); save it as UTF-8"},
      {std::string("\0-\0-\0i\0n\0\n", 11),
       "looks like UTF-16 text (its first line holds NUL bytes); save it as UTF-8"},
      {unmarked, "looks like UTF-16 text (its first line holds NUL bytes); save it as UTF-8"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("args.txt", c.content);
    const Result<Lines> r = readFile(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "failed to read arguments from " + quote(path) + ": the file " + c.problem);
  }
}

// The argument would reach a client or the file system cut short at the NUL,
// so what was checked would not be what ran.
TEST(ArgumentFile, RefusesANulByteAfterTheFirstLineNamingTheLine) {
  TempDir dir;
  const struct {
    std::string content;
    int line;
  } cases[] = {
      {std::string("--dvport\nserver\0-x\n", 19), 2},
      {std::string("\xEF\xBB\xBF--input\r\nx\r\n\n# a\0comment", 27), 4},
  };
  for (const auto& c : cases) {
    const std::string path = dir.write("args.txt", c.content);
    const Result<Lines> r = readFile(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "failed to read arguments from " + quote(path) + ": line " +
                                    std::to_string(c.line) + " contains a NUL byte");
  }
}

TEST(ArgumentFile, NamesAFileThatCannotBeOpenedOrRead) {
  TempDir dir;
  const std::string missing = dir.file("missing.txt");
  const Result<Lines> r = readFile(missing);
  ASSERT_FALSE(r);
  // Compares the message up to the colon, since the reason after it comes from the system and
  // differs between platforms.
  EXPECT_TRUE(
      r.error().text().starts_with("failed to open arguments file " + quote(missing) + ": "))
      << r.error().text();
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound));

  // A directory fails at opening on some systems and at reading on others.
  const Result<Lines> d = readFile(dir.path().string());
  ASSERT_FALSE(d);
  const std::string quoted = quote(dir.path().string());
  EXPECT_TRUE(d.error().text().starts_with("failed to open arguments file " + quoted + ": ") ||
              d.error().text().starts_with("failed to read arguments from " + quoted + ": "))
      << d.error().text();
}

// The result of one parse together with the values its flags received.
struct Seen {
  Result<Outcome> outcome;
  std::string input;
  std::string port;
  bool resume = false;
};

Seen parse(const std::vector<std::string>& args) {
  // Proceed fills the slot until parse returns. The flags write straight into s, so s has to exist
  // before the parser is built.
  Seen s{Outcome::Proceed, "", "", false};
  StringWriter out;
  App app("tool", "A tool.", out);
  app.textFlag("input", "", s.input);
  app.textFlag("dvport", "", s.port).shortName('p');
  app.switchFlag("resume", "", s.resume);
  s.outcome = app.parse(args);
  return s;
}

TEST(ArgumentFile, ExpandsInFlagAndValuePositions) {
  TempDir dir;
  // The comment line is dropped, and what remains acts like typing --input /tmp/revs.txt -pHOST.
  const std::string flags = dir.write("flags.txt", "--input\n/tmp/revs.txt\n# the port\n-pHOST\n");
  Seen s = parse({"@" + flags});
  ASSERT_TRUE(s.outcome) << s.outcome.error().text();
  EXPECT_EQ(s.input, "/tmp/revs.txt");
  EXPECT_EQ(s.port, "HOST");

  // In value position the first line is the value; the rest is read on.
  const std::string values = dir.write("values.txt", "first\n--resume\n");
  s = parse({"--input", "@" + values});
  ASSERT_TRUE(s.outcome) << s.outcome.error().text();
  EXPECT_EQ(s.input, "first");
  EXPECT_TRUE(s.resume);

  // Never after "=", never attached to a short flag, never after "--".
  s = parse({"--input=@" + values, "-p@" + values});
  ASSERT_TRUE(s.outcome) << s.outcome.error().text();
  EXPECT_EQ(s.input, "@" + values);
  EXPECT_EQ(s.port, "@" + values);
  EXPECT_EQ(parse({"--", "@" + values}).outcome.error().text(), "unexpected @" + values);

  // An empty file in value position leaves the value to the next argument.
  const std::string empty = dir.write("empty.txt", "# nothing\n");
  s = parse({"--input", "@" + empty, "x"});
  ASSERT_TRUE(s.outcome) << s.outcome.error().text();
  EXPECT_EQ(s.input, "x");
  // With no argument after the empty file, the failure is the same as if the file had not been
  // named.
  EXPECT_EQ(parse({"--input", "@" + empty}).outcome.error().text(),
            "expected argument for flag '--input'");

  // Lines are read as arguments again: "--" and stray lines act as typed.
  const std::string stray = dir.write("stray.txt", "--\n--resume\n");
  // The "--" from the file ends the flags, so the next line counts as a stray argument although it
  // names a real switch.
  EXPECT_EQ(parse({"@" + stray}).outcome.error().text(), "unexpected --resume");
}

// Three limits are met here: a file that names itself runs into the nesting limit, a wide tree
// runs into the limit on files read, and a missing file ends the parse with its own error.
TEST(ArgumentFile, ExpandsNestedFilesButNotWithoutEnd) {
  TempDir dir;
  const std::string inner = dir.write("inner.txt", "--resume\n");
  const std::string outer = dir.write("outer.txt", "--input\nx\n@" + inner + "\n");
  const Seen s = parse({"@" + outer});
  ASSERT_TRUE(s.outcome) << s.outcome.error().text();
  EXPECT_EQ(s.input, "x");
  EXPECT_TRUE(s.resume);

  // The path is needed before the file exists, because the file's content is its own name.
  const std::string self = dir.file("self.txt");
  dir.write("self.txt", "@" + self + "\n");
  EXPECT_EQ(parse({"@" + self}).outcome.error().text(),
            "failed to read arguments from " + quote(self) + ": too many nested argument files");

  // Each file naming the next one twice: the nesting stays in bounds, the
  // number of reads does not.
  std::string next = dir.write("f31.txt", "--resume\n");
  // Runs from f30 down to f0, because each file needs the path of the one it names; next ends as
  // f0. Each level doubles the reads, so expanding f0 in full would take 2^32 - 1 of them, far
  // past the 1024 allowed, with a chain of just 32 files.
  for (int i = 30; i >= 0; --i) {
    next = dir.write("f" + std::to_string(i) + ".txt", "@" + next + "\n@" + next + "\n");
  }
  const Result<Outcome> doubled = parse({"@" + next}).outcome;
  ASSERT_FALSE(doubled);
  EXPECT_TRUE(doubled.error().text().ends_with(": more than 1024 argument files"))
      << doubled.error().text();

  const std::string missing = dir.file("missing.txt");
  // The valid switch before it does not help: a file that cannot be opened fails the whole parse.
  const Seen m = parse({"--resume", "@" + missing});
  ASSERT_FALSE(m.outcome);
  EXPECT_TRUE(m.outcome.error().text().starts_with("failed to open arguments file " +
                                                   quote(missing) + ": "));
}

}  // namespace
}  // namespace corvane::cli
