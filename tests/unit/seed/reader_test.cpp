#include "seed/reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "../testlib/temp_dir.h"
#include "util/format.h"

namespace corvane {
namespace {

using corvane::testing::TempDir;
using Revisions = std::vector<std::string>;

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(ReadBatch, PositionsFlagsAndLineRules) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t offset;
    std::int64_t batchSize;
    LastLine lastLine;
    Revisions want;
    std::int64_t wantOffset;
    std::int64_t wantLines;  // from 100 lines read before the call
    bool wantEof;
  };
  const std::string three = "//a#1\n//b#2\n//c#3\n";
  const auto take = LastLine::TakeUnterminated;
  const auto wait = LastLine::WaitForNewline;
  const Case cases[] = {
      {"empty file", "", 0, 10, take, {}, 0, 100, true},
      {"offset at the end", three, 18, 10, take, {}, 18, 100, true},
      {"offset beyond the end (file truncated)", three, 500, 10, take, {}, 500, 100, true},
      {"full batch at the end of the file is not the end",
       three,
       0,
       3,
       take,
       {"//a#1", "//b#2", "//c#3"},
       18,
       103,
       false},
      {"short batch reaches the end",
       three,
       0,
       4,
       take,
       {"//a#1", "//b#2", "//c#3"},
       18,
       103,
       true},
      {"batch stops after its last line", three, 0, 2, take, {"//a#1", "//b#2"}, 12, 102, false},
      {"resume from an offset", three, 6, 10, take, {"//b#2", "//c#3"}, 18, 102, true},
      {"last line without LF is whole and ends the file",
       "//a#1\n//b#2",
       0,
       2,
       take,
       {"//a#1", "//b#2"},
       11,
       102,
       true},
      {"CR LF ends: CR trimmed, counted in the offset",
       "//a#1\r\n//b#2\r\n",
       0,
       10,
       take,
       {"//a#1", "//b#2"},
       14,
       102,
       true},
      {"blank and white-space lines are counted, not returned",
       "\n  \t\n//a#1\n\r\n\v\f\n",
       0,
       10,
       take,
       {"//a#1"},
       16,
       105,
       true},
      {"Unicode blanks trimmed at the ends, blanks inside kept",
       "\xC2\xA0 //depot/my file.c#4\xE3\x80\x80\t\n",
       0,
       10,
       take,
       {"//depot/my file.c#4"},
       27,
       101,
       true},
      {"the loose test: //# and anything after #",
       "//#\n//x#y z\n",
       0,
       10,
       take,
       {"//#", "//x#y z"},
       12,
       102,
       true},
      {"offset inside a line judges the rest",
       "///depot/a#1\n",
       1,
       10,
       take,
       {"//depot/a#1"},
       13,
       101,
       true},
      {"fragment of a line being written is taken as found",
       "//a#1\n//depot/a.c#",
       0,
       10,
       take,
       {"//a#1", "//depot/a.c#"},
       18,
       102,
       true},
      {"following: an unterminated last line stays unread",
       "//a#1\n//depot/a.c#",
       0,
       10,
       wait,
       {"//a#1"},
       6,
       101,
       true},
      {"following: an unterminated bad fragment is no error yet",
       "//a#1\n//depot/a",
       0,
       10,
       wait,
       {"//a#1"},
       6,
       101,
       true},
      {"following: only a fragment left", "//a#1\n//b", 6, 10, wait, {}, 6, 100, true},
      // Notepad and PowerShell put a byte-order mark before the first line.
      {"a byte-order mark at the start is skipped, its bytes counted",
       "\xEF\xBB\xBF//a#1\n//b#2\n",
       0,
       10,
       take,
       {"//a#1", "//b#2"},
       15,
       102,
       true},
      {"a byte-order mark on a line of its own",
       "\xEF\xBB\xBF\r\n//a#1\n",
       0,
       10,
       take,
       {"//a#1"},
       11,
       102,
       true},
      {"resume after the marked line",
       "\xEF\xBB\xBF//a#1\n//b#2\n",
       9,
       10,
       take,
       {"//b#2"},
       15,
       101,
       true},
      {"following: full batch before the fragment",
       "//a#1\n//b",
       0,
       1,
       wait,
       {"//a#1"},
       6,
       101,
       false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("revs.txt", c.content);
    const auto got = readBatch(path, c.offset, 100, c.batchSize, c.lastLine);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->revisions.strings(), c.want) << c.name;
    EXPECT_EQ(got->offset, c.wantOffset) << c.name;
    EXPECT_EQ(got->linesRead, c.wantLines) << c.name;
    EXPECT_EQ(got->endOfFile, c.wantEof) << c.name;
  }
}

TEST(ReadBatch, RejectsLinesThatAreNotRevisions) {
  struct Case {
    std::string content;
    std::int64_t linesRead;
    LastLine lastLine;
    const char* message;
  };
  const auto take = LastLine::TakeUnterminated;
  const Case cases[] = {
      {"//depot/file\n", 0, take, "input line 1 is not a depot revision: \"//depot/file\""},
      {"depot/file#1\n", 0, take, "input line 1 is not a depot revision: \"depot/file#1\""},
      {"  # a comment\n", 0, take, "input line 1 is not a depot revision: \"# a comment\""},
      // Good lines before a bad one in the same call are not returned; blank
      // lines keep the number physical; the caller's count carries over.
      {"//a#1\n\n//b#2\n/c#3\n", 40, take, "input line 44 is not a depot revision: \"/c#3\""},
      {"C:\\depot\\a.c#1\n", 0, take,
       "input line 1 is not a depot revision: \"C:\\\\depot\\\\a.c#1\""},
      {"//a#1\n\"x\x01y\"\n", 0, take, "input line 2 is not a depot revision: \"\\\"x\\x01y\\\"\""},
      {"//a#1\n//depot/a", 0, take, "input line 2 is not a depot revision: \"//depot/a\""},
      // A NUL would cut the revision short in the client's batch file.
      {std::string("//a#1\n//b\0c#2\n", 13), 0, take,
       "input line 2 contains a NUL byte: \"//b\\x00c#2\""},
      {std::string("//a#1\n//b#2\0\n", 13), 0, take,
       "input line 2 contains a NUL byte: \"//b#2\\x00\""},
      // Only the first line may carry the mark.
      {"//a#1\n\xEF\xBB\xBF//b#2\n", 0, take,
       "input line 2 is not a depot revision: \"\\ufeff//b#2\""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write("revs.txt", c.content);
    const auto got = readBatch(path, 0, c.linesRead, 10, c.lastLine);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().text(), c.message);
    EXPECT_TRUE(got.error().is(ErrorKind::Parse));
  }
}

// A line must fit in 4 MiB with its LF, as in the depot path list: a file
// without line ends (a device, a file of another kind) fails, and memory
// holds no more than that of it.
TEST(ReadBatch, ALineOfFourMebibytesOrMoreFails) {
  TempDir dir;
  const std::string fits(4 * 1024 * 1024 - 1, '#');
  for (const LastLine last : {LastLine::TakeUnterminated, LastLine::WaitForNewline}) {
    const auto ok = readBatch(dir.write("fits.txt", "//" + fits.substr(2) + "\n"), 0, 0, 10, last);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->revisions.size(), 1u);
    const auto got = readBatch(dir.write("long.txt", "//a#1\n\n//" + fits), 0, 7, 10, last);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "input line 10 is longer than 4 MiB");
    EXPECT_TRUE(got.error().is(ErrorKind::LineTooLong));
  }
}

TEST(ReadBatch, UTF16InputFailsNamingTheEncoding) {
  const std::string marked =
      "is UTF-16 text (it begins with a UTF-16 byte-order mark); save it as UTF-8";
  const std::string unmarked =
      "looks like UTF-16 text (its first line holds NUL bytes); save it as UTF-8";
  const struct {
    std::string content;
    const std::string& problem;
  } cases[] = {
      {std::string("\xFF\xFE/\0/\0a\0#\0"
                   "1\0\n\0",
                   14),
       marked},
      {std::string("\xFE\xFF\0/\0/\0a\0#\0"
                   "1\0\n",
                   14),
       marked},
      {std::string("/\0/\0a\0#\0"
                   "1\0\r\0\n\0",
                   14),
       unmarked},
      {std::string("\xEF\xBB\xBF//a\0#1\n", 9), unmarked},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write("revs.txt", c.content);
    const auto got = readBatch(path, 0, 0, 10, LastLine::TakeUnterminated);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "input " + quote(path) + " " + c.problem);
    EXPECT_TRUE(got.error().is(ErrorKind::Parse));
  }
}

TEST(ReadBatch, MissingFileIsThePlatformError) {
  TempDir dir;
  const auto got = readBatch(dir.file("none.txt"), 0, 0, 10, LastLine::TakeUnterminated);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(ErrorKind::NotFound));
  EXPECT_NE(got.error().text().find(dir.file("none.txt")), std::string::npos);
}

// Walking a file batch by batch must give every revision once, in order,
// whatever the batch size, with lines that straddle the reader's buffer and
// lines far longer than it.
TEST(ReadBatch, WalkingInBatchesYieldsEveryRevisionOnce) {
  Revisions all;
  std::string content;
  for (int i = 0; i < 5000; ++i) {
    std::string rev = "//depot/" + std::string(static_cast<std::size_t>(i * 37 % 300), 'x') + "/f" +
                      std::to_string(i) + ".c#" + std::to_string(i % 9 + 1);
    if (i == 1234) {
      rev = "//depot/" + std::string(300'000, 'l') + "#1";
    }
    all.push_back(rev);
    content += rev + (i % 3 == 0 ? "\r\n" : "\n");
    if (i % 100 == 0) {
      content += "\n";
    }
  }
  content.pop_back();  // the last line ends without LF
  TempDir dir;
  const std::string path = dir.write("revs.txt", content);
  // Each batch read afresh, and each read into the memory of the one before,
  // as the seed driver does: the lines of the new batch never show the old.
  for (const bool recycle : {false, true}) {
    for (const std::int64_t size : {1, 7, 1000, 100000}) {
      SCOPED_TRACE(::testing::Message() << "batch size " << size << (recycle ? ", recycled" : ""));
      Revisions seen;
      std::int64_t offset = 0;
      std::int64_t lines = 0;
      int calls = 0;
      RevisionList storage;
      for (;;) {
        auto got = readBatch(path, offset, lines, size, LastLine::TakeUnterminated,
                             recycle ? std::move(storage) : RevisionList());
        ASSERT_TRUE(got) << got.error().text();
        ASSERT_LE(static_cast<std::int64_t>(got->revisions.size()), size);
        seen.insert(seen.end(), got->revisions.begin(), got->revisions.end());
        offset = got->offset;
        lines = got->linesRead;
        ++calls;
        if (got->endOfFile) {
          break;
        }
        ASSERT_EQ(static_cast<std::int64_t>(got->revisions.size()), size);
        storage = std::move(got->revisions);
      }
      EXPECT_EQ(seen, all);
      EXPECT_EQ(offset, static_cast<std::int64_t>(content.size()));
      EXPECT_EQ(lines, 5000 + 50);
      // The call that takes the unterminated last line also meets the end.
      EXPECT_EQ(calls, (5000 + size - 1) / size);
    }
  }
}

// Uniform lines put the end of a batch, the end of a read and the end of the
// file at every alignment to one another; walking must still give every line
// once, in order, with the position right after each batch.
TEST(ReadBatch, BatchEndsMeetReadEndsAtAnyAlignment) {
  TempDir dir;
  for (const std::size_t length : {63, 64, 65, 66, 67, 127, 128, 129}) {
    for (const std::int64_t size : {993, 1000, 1024}) {
      SCOPED_TRACE(::testing::Message() << length << "-byte lines, batch size " << size);
      Revisions all;
      std::string content;
      for (int i = 0; i < 3 * size; ++i) {
        std::string rev = "//d/" + std::to_string(i) + "#1";
        rev.insert(4, length - 1 - rev.size(), 'x');
        all.push_back(rev);
        content += rev + "\n";
      }
      const std::string path = dir.write("revs.txt", content);
      Revisions seen;
      RevisionBatch batch;
      for (int call = 0; call < 4; ++call) {
        auto got = readBatch(path, batch.offset, batch.linesRead, size, LastLine::TakeUnterminated,
                             std::move(batch.revisions));
        ASSERT_TRUE(got) << got.error().text();
        batch = std::move(*got);
        seen.insert(seen.end(), batch.revisions.begin(), batch.revisions.end());
        EXPECT_EQ(batch.offset, static_cast<std::int64_t>(seen.size() * length));
        EXPECT_EQ(batch.endOfFile, call == 3);
      }
      EXPECT_EQ(seen, all);
    }
  }
}

// Blank lines take memory only while they are read: a batch whose revisions
// lie between megabytes of them is whole and in order, also when read into
// storage of an earlier batch.
TEST(ReadBatch, RevisionsAmidLongStretchesOfBlankLines) {
  std::string content;
  Revisions want;
  for (int i = 0; i < 6; ++i) {
    want.push_back("//d/" + std::to_string(i) + ".c#" + std::to_string(i + 1));
    content += want.back() + (i % 2 == 0 ? "\n" : "\r\n");
    content += std::string(700'000, i % 2 == 0 ? '\n' : ' ');
    content += "\n";
  }
  TempDir dir;
  const std::string path = dir.write("revs.txt", content);
  const std::string stale =
      dir.write("stale.txt", "//stale/" + std::string(1 << 20, 's') + "#1\n//stale/b#2\n");
  for (const bool recycled : {false, true}) {
    SCOPED_TRACE(recycled ? "recycled" : "fresh");
    RevisionList storage;
    if (recycled) {
      auto earlier = readBatch(stale, 0, 0, 10, LastLine::TakeUnterminated);
      ASSERT_TRUE(earlier);
      storage = std::move(earlier->revisions);
    }
    const auto got = readBatch(path, 0, 0, 10, LastLine::TakeUnterminated, std::move(storage));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->revisions.strings(), want);
    EXPECT_EQ(got->offset, static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(got->endOfFile);
  }
}

// The lines just outside the common form take the full rules: trimmed,
// refused or kept exactly as when they are the only line of the file.
TEST(ReadBatch, LinesAtTheEdgeOfTheCommonFormFollowTheFullRules) {
  const struct {
    std::string line;
    std::string want;  // the revision, empty for a blank line, else the failure
  } cases[] = {
      {"//a#1", "//a#1"},
      {"//a#1\r", "//a#1"},
      {"//a#1\r\r", "//a#1"},
      {"//a#1\t", "//a#1"},
      {"//a#1 ", "//a#1"},
      {"//a#1\xC2\xA0", "//a#1"},
      {"//a#1\xE2\x80\x83", "//a#1"},
      {"//a#\xC3\xA9", "//a#\xC3\xA9"},
      {"//a#1\x7F", "//a#1\x7F"},
      {"//a#1\x01", "//a#1\x01"},
      {" //a#1", "//a#1"},
      {"//#", "//#"},
      {"///#", "///#"},
      {"//", "input line 3 is not a depot revision: \"//\""},
      {"/a#1", "input line 3 is not a depot revision: \"/a#1\""},
      {"//a1", "input line 3 is not a depot revision: \"//a1\""},
      {"#//a", "input line 3 is not a depot revision: \"#//a\""},
      {std::string("//a\0#1", 6), "input line 3 contains a NUL byte: \"//a\\x00#1\""},
      {"\r", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.line));
    // After two lines, where neither the first line's rules nor a read's edge apply.
    const std::string path = dir.write("revs.txt", "//x#1\n//y#2\n" + c.line + "\n//z#3\n");
    const auto got = readBatch(path, 0, 0, 10, LastLine::TakeUnterminated);
    if (c.want.starts_with("input line")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.want);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    Revisions want = {"//x#1", "//y#2"};
    if (!c.want.empty()) {
      want.push_back(c.want);
    }
    want.push_back("//z#3");
    EXPECT_EQ(got->revisions.strings(), want);
    EXPECT_EQ(got->linesRead, 4);
  }
}

TEST(ReadBatch, FollowingReadsALineAppendedInTwoPiecesOnceWhole) {
  TempDir dir;
  const std::string path = dir.write("revs.txt", "//depot/a.c#1\n//depot/b.c#");
  const auto wait = LastLine::WaitForNewline;

  auto first = readBatch(path, 0, 0, 10, wait);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->revisions.strings(), Revisions{"//depot/a.c#1"});
  EXPECT_TRUE(first->endOfFile);

  auto again = readBatch(path, first->offset, first->linesRead, 10, wait);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->revisions.empty());
  EXPECT_EQ(again->offset, first->offset);
  EXPECT_EQ(again->linesRead, 1);
  // The caller is told why nothing came, and what the file was.
  EXPECT_TRUE(again->unterminated);
  EXPECT_EQ(again->fileSize, 26);

  append(path, "12\n");
  auto rest = readBatch(path, again->offset, again->linesRead, 10, wait);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->revisions.strings(), Revisions{"//depot/b.c#12"});
  EXPECT_EQ(rest->linesRead, 2);
  EXPECT_TRUE(rest->endOfFile);
  EXPECT_FALSE(rest->unterminated);
  EXPECT_EQ(rest->fileSize, 29);
  EXPECT_EQ(rest->file, again->file);

  auto none = readBatch(path, rest->offset, rest->linesRead, 10, wait);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->revisions.empty());
  EXPECT_EQ(none->offset, rest->offset);
  EXPECT_FALSE(none->unterminated);
}

static_assert(std::forward_iterator<RevisionList::Iterator>);

TEST(RevisionList, ACopyOutlivesItsOriginal) {
  RevisionList copy;
  {
    RevisionList list;
    list.push_back("//a#1");
    list.push_back("//depot/a/much/longer/revision/than/fits/inline.c#22");
    copy = list;
    list.push_back("//c#3");
  }
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0], "//a#1");
  EXPECT_EQ(copy[1], "//depot/a/much/longer/revision/than/fits/inline.c#22");
  EXPECT_EQ(std::vector<std::string_view>(copy.begin(), copy.end()).back(), copy[1]);
}

}  // namespace
}  // namespace corvane
