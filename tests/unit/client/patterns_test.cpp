/*
 * Checks three hand-written matchers, for missing revisions, file counts and queue status, against
 * tables of expected results and, where RE2 is built in, against regular expressions for the same
 * patterns. Both sides are brought to one form, a list of positions and lengths or no match, so
 * that a right text found in the wrong place still counts as a difference. Tables pin the known
 * shapes, long inputs guard the running time, seeded random lines search for disagreements, and a
 * sweep over short byte sequences tries the character classes. The last two need RE2 and are left
 * out of a build without it.
 */
#include "client/patterns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/format.h"

#include "../../support/pattern_reference.h"

namespace corvane::patterns {
namespace {

using corvane::testing::Groups;
using corvane::testing::Span;
using corvane::testing::spanOf;

// Names the matcher under test; ours() and Reference::match() must pick the same pattern for the
// same value.
enum class Pattern { Missing, FileCount, Queue };

// Runs one matcher and turns the views it returns into spans within text. The queue pattern gives
// four spans, in the order active, total, active bytes, total bytes; the others give one.
Groups ours(Pattern p, std::string_view text) {
  switch (p) {
    case Pattern::Missing:
      if (auto g = missingRevision(text)) {
        return std::vector{spanOf(text, *g)};
      }
      return std::nullopt;
    case Pattern::FileCount:
      if (auto g = fileCount(text)) {
        return std::vector{spanOf(text, *g)};
      }
      return std::nullopt;
    case Pattern::Queue:
      if (auto m = queueStatus(text)) {
        return std::vector{spanOf(text, m->active), spanOf(text, m->total),
                           spanOf(text, m->activeBytes), spanOf(text, m->totalBytes)};
      }
      return std::nullopt;
  }
  // Not reached for the three enumerators; it gives the function a result on every path.
  return std::nullopt;
}

// Renders a result for failure messages, each group as its offset, its length and its quoted text.
std::string describe(std::string_view text, const Groups& g) {
  if (!g) {
    return "no match";
  }
  std::string out;
  for (const auto& [at, len] : *g) {
    out += format("[%d,+%d %q] ", at, len, text.substr(static_cast<std::size_t>(at), len));
  }
  return out;
}

#if CORVANE_HAVE_RE2
// Holds one RE2 per pattern, built from the shared expressions, so a change to a pattern's meaning
// has to be made in the expression as well as in the matcher.
class Reference {
 public:
  Reference()
      : missing_(testing::kMissingExpr),
        fileCount_(testing::kFileCountExpr),
        queue_(testing::kQueueExpr) {}

  Groups match(Pattern p, std::string_view text) const {
    // Bound by reference because an RE2 object cannot be copied.
    const RE2& re = p == Pattern::Missing     ? missing_
                    : p == Pattern::FileCount ? fileCount_
                                              : queue_;
    return testing::re2Groups(re, text);
  }

 private:
  RE2 missing_;
  RE2 fileCount_;
  RE2 queue_;
};

const Reference& reference() {
  // Built at the first call and then kept, so the expressions are compiled once and not for each
  // of the many thousand lines.
  static const Reference r;
  return r;
}
#endif

// Checks the matcher against its expected result and, where RE2 is built in,
// against RE2 itself.
void expectMatch(Pattern p, std::string_view text,
                 const std::optional<std::vector<std::string_view>>& want) {
  // A fatal assertion leaves this function only; the caller's loop goes on with its next row. The
  // trace carries the text and the result, as the rows have no names.
  const Groups got = ours(p, text);
  SCOPED_TRACE("text " + quote(text) + ": " + describe(text, got));
  // Must hold before the groups are read below: one side may be empty where the other is not.
  ASSERT_EQ(got.has_value(), want.has_value());
  if (want) {
    ASSERT_EQ(got->size(), want->size());
    for (std::size_t i = 0; i < want->size(); ++i) {
      EXPECT_EQ(text.substr(static_cast<std::size_t>((*got)[i].first), (*got)[i].second),
                (*want)[i]);
    }
  }
#if CORVANE_HAVE_RE2
  // Compares offsets as well as lengths, which the check of the texts above cannot do when the
  // same text occurs twice in a line.
  EXPECT_EQ(got, reference().match(p, text))
      << "RE2: " << describe(text, reference().match(p, text));
#endif
}

using Want = std::optional<std::vector<std::string_view>>;
// Expected result for a text in which nothing matches.
const Want kNone = std::nullopt;
// Expected result with a single group.
Want one(std::string_view g) { return std::vector{g}; }

TEST(Patterns, MissingRevisionTable) {
  // A path without blanks may be followed by other text before the word; a path with blanks needs
  // " - " right after its digits. That is why "//d/a b.c#1 x //d/c.c#2 MISSING" gives "//d/c.c#2":
  // the first path fails the stricter rule and the search goes on. The digits and the word must
  // both end at a word boundary, so "#12a" and "MISSINGS" do not count. Letter case is folded by
  // Unicode rules, which lets the long s stand for an s.
  const std::vector<std::pair<std::string_view, Want>> cases = {
      {"//depot/main/a.c#3 - MISSING!", one("//depot/main/a.c#3")},
      {"//depot/main/a.c#12 - missing", one("//depot/main/a.c#12")},
      {"//depot/main/a.c#1 BAD!", one("//depot/main/a.c#1")},
      {"//d/x#1 MISSING //d/y#2 BAD", one("//d/x#1")},
      // The shapes the client prints: the long form with action, change, type
      // and digest, on a replica with the transfer note, paths with blanks.
      {"//depot/old_project/foo.txt#2 - edit change 1234 (text) 428FCD25613A109737464574878B8558 "
       "MISSING!",
       one("//depot/old_project/foo.txt#2")},
      {"//d/dir one/x.c#1 - add change 1 (text) ABC MISSING!", one("//d/dir one/x.c#1")},
      {"//d/a b.c#3 - BAD! (transfer scheduled)", one("//d/a b.c#3")},
      {"//depot/graph/MAIN/src/gparticle.cpp#3 - edit change 362 (text+S3) "
       "CF1DCB7A02E5B0C117CFCB2E6B778272",
       kNone},
      {"//depot/main/a b.c#3 - MISSING!", one("//depot/main/a b.c#3")},
      {"// lead and trail #3 - MISSING!", one("// lead and trail #3")},
      // A path with blanks counts in the form of the client's reports only,
      // its digits followed by " - ": other lines may name such a path, a
      // '#' and a number, and the word.
      {"Librarian read of //d/a/big file.c failed at #12; archive MISSING", kNone},
      {"//d/a b.c#1 MISSING", kNone},
      {"//d/a b.c#1 -MISSING", kNone},
      {"//d/a b.c#1  - MISSING", kNone},
      {"//d/a b.c#1 x //d/c.c#2 MISSING", one("//d/c.c#2")},
      {"//d/a.c#1 x MISSING", one("//d/a.c#1")},
      // A path holds no second "//": the revision starts at the last one.
      {"see //a/b and //c/d e#1 - MISSING", one("//c/d e#1")},
      {"see //a/b and //c/d e#1 MISSING", kNone},
      {"//a/b //c/d#1 bad", one("//c/d#1")},
      {"//a/b#1 x//c#2 MISSING", one("//a/b#1")},
      {"//a//#1 MISSING", kNone},
      {"//a b#x c#1 MISSING", kNone},  // no '#' inside a path
      {"//a\tb#1 MISSING", kNone},     // nor other white space
      {"//a\tb //c#1 MISSING", one("//c#1")},
      {"//depot/main/a.c#12a MISSING", kNone},
      {"//depot/main/a.c#12 notmissing", kNone},
      {"//depot/main/a.c#12_ MISSING", kNone},
      {"//depot/main/a.c#12MISSING", kNone},
      {"//a#1BAD", kNone},
      {"x//a/b#7 - mi\xc5\xbfsing", one("//a/b#7")},  // long s folds with s
      {"//a#7 MI\xc5\xbf\xc5\xbfING", one("//a#7")},
      {"//a#7 BA\xe2\x84\xaa", kNone},  // Kelvin sign is not a D
      {"//a#7 - MISSINGS", kNone},
      {"///a#7-bad.", one("//a#7")},
      {"////#7-bad.", kNone},
      {"//#1 MISSING //b#2 MISSING", one("//b#2")},
      {"//a#1 \xff MISSING", kNone},  // "." stops at an invalid byte
      {"//a#1 \xff //b#2 MISSING", one("//b#2")},
      {"//a#1 \xed\xa0\x80 MISSING", one("//a#1")},       // a surrogate is one character
      {"//\xe0\x80\x80#1 BAD", one("//\xe0\x80\x80#1")},  // so is an overlong form
      {"//a\xc3#1 BAD", kNone},                           // a truncated one is none
      {"//a\x80#1 BAD //b#2 bad", one("//b#2")},
      {"//a#1\nMISSING", kNone},
      {"//a#1\r\tMISSING\r", one("//a#1")},
      {"//a#1\vMISSING", one("//a#1")},  // \v is no \s, but "." takes it
      {"//a\vb#1 MISSING", one("//a\vb#1")},
      {"", kNone},
      {"/", kNone},
  };
  for (const auto& [text, want] : cases) {
    expectMatch(Pattern::Missing, text, want);
  }
}

TEST(Patterns, FileCountTable) {
  // The number begins with a digit and may hold commas in any arrangement; it is returned as
  // written. White space must follow it, and the word must end at a word boundary: "12 filesystem"
  // has none after "file". The leftmost number that fits wins, so "1 2 files" gives "2", because
  // "1" is not followed by the word.
  const std::vector<std::pair<std::string_view, Want>> cases = {
      {"12 files", one("12")},
      {"//depot/... 12 files 34 bytes 5 files", one("12")},
      {"1,234,567 Files", one("1,234,567")},
      {"1,,2 files", one("1,,2")},
      {"1 file", one("1")},
      {"7\t\r\n FILE.", one("7")},
      {"3 fileſ", one("3")},
      {"3 file\xc5\xbfx", one("3")},  // "file" then a non-word byte
      {"3 filesx 4 files", one("4")},
      {"1 2 files", one("2")},
      {"x12 files", one("12")},
      {"12 filesystem", kNone},
      {"12files", kNone},
      {"12\vfiles", kNone},
      {",5 files", one("5")},
      {"//depot/x/... - no such file(s).", kNone},
      {"", kNone},
  };
  for (const auto& [text, want] : cases) {
    expectMatch(Pattern::FileCount, text, want);
  }
}

TEST(Patterns, QueueStatusTable) {
  using V = std::vector<std::string_view>;
  // Texts are joined by append: GCC 12 warns falsely about "x" + std::string.
  const auto cat = [](std::initializer_list<std::string_view> parts) {
    // Builds the text in one string that the table row then owns.
    std::string s;
    for (std::string_view p : parts) {
      s.append(p);
    }
    return s;
  };
  // The shape of a full status line; the rows below change what stands around it or write variants
  // of it.
  const std::string_view line =
      "File transfers: 3 active/101 total, bytes: 1.2MB active/9GB total.";
  // The match must start at the beginning of a line, and only "\n" begins one: "\r\n" before it is
  // fine, "x\r" is not. A blank inside a byte value, as in "1 MB", spoils the match, while "\v" is
  // taken as part of the value. The counts come back as text, so "008" keeps its zeros and a
  // number of twenty digits cannot overflow.
  const std::vector<std::pair<std::string, Want>> cases = {
      {std::string(line), V{"3", "101", "1.2MB", "9GB"}},
      {cat({"Replica status\n", line, "\n"}), V{"3", "101", "1.2MB", "9GB"}},
      {cat({" ", line}), kNone},
      {cat({line, "\nFile transfers: 0 active/0 total, bytes: 0B active/0B total."}),
       V{"3", "101", "1.2MB", "9GB"}},
      {"File transfers: 0 active/5 total, bytes: 1 MB active/2 MB total.", kNone},
      {"File transfers:0 active/5 total,bytes:0B active/0B total.extra", V{"0", "5", "0B", "0B"}},
      {"File transfers:\n7\nactive/008\r\ntotal,\fbytes:\t\xc3\xa9 active/\xed\xa0\x80\ttotal.",
       V{"7", "008", "\xc3\xa9", "\xed\xa0\x80"}},
      {"File transfers: 1 active/2 total, bytes: a\xff active/b total.", kNone},
      {"File transfers: 1 active/2 total, bytes: a\vb active/c total.", V{"1", "2", "a\vb", "c"}},
      {"File transfers: 1 active/2 total, bytes: x active/y total", kNone},
      {"file transfers: 1 active/2 total, bytes: x active/y total.", kNone},
      {"\r\nFile transfers: 1 active/99999999999999999999 total, bytes: x active/y total.",
       V{"1", "99999999999999999999", "x", "y"}},
      {"x\rFile transfers: 1 active/2 total, bytes: x active/y total.", kNone},
      {"", kNone},
  };
  for (const auto& [text, want] : cases) {
    expectMatch(Pattern::Queue, text, want);
  }
}

// Inputs that would take quadratic time in a matcher that retries every start
// position from scratch. They must finish (a fault here hangs the test), and
// agree with RE2.
TEST(Patterns, LongRepetitiveLinesMatchInOnePass) {
  // Reserves the full length first, so a text of a megabyte is built without repeated moves.
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
      s += piece;
    }
    return s;
  };
  // Each text offers very many places to start or goes on looking right until late. A row of 2^20
  // slashes, for example, holds "//" at nearly every offset and never a '#'.
  const std::vector<std::pair<Pattern, std::string>> cases = {
      {Pattern::Missing, repeat("/", 1 << 20)},
      {Pattern::Missing, "/" + repeat("/a b", 1 << 18) + "#1 - MISSING"},
      {Pattern::Missing, repeat("//a b#1 ", 1 << 18) + "MISSING"},
      {Pattern::Missing, repeat("//a", 1 << 18) + "#1 MISSING"},
      {Pattern::Missing, repeat("//a b#", 1 << 18) + "x MISSING"},
      {Pattern::Missing, repeat("//a#1 ", 1 << 18)},
      {Pattern::Missing, repeat("//a#1 \xc3\xa9", 1 << 17) + "\xff MISSING"},
      {Pattern::Missing, repeat("//a#1 x", 1 << 18) + " bad"},
      {Pattern::FileCount, repeat("1,", 1 << 19) + " fil"},
      {Pattern::FileCount, repeat("1 ", 1 << 19) + "files"},
      {Pattern::Queue, repeat("File transfers: 1\n", 1 << 16)},
      {Pattern::Queue,
       "File transfers:" + repeat("\n", 1 << 20) + "1 active/2 total, bytes: x active/y total."},
  };
  for (const auto& [p, text] : cases) {
    // Without RE2 the call itself is the test: it has to return in reasonable time.
    const Groups got = ours(p, text);
#if CORVANE_HAVE_RE2
    EXPECT_EQ(got, reference().match(p, text)) << describe(text, got);
#endif
  }
  // These checks pick rows by index, so keep the order of the table. Row 1 is a slash, 2^18 times
  // "/a b" and then "#1 - MISSING"; the revision spans all of it up to the digit, 1 + 4 * 262144 +
  // 2 = 1048579 bytes.
  EXPECT_EQ(missingRevision(cases[1].second).value_or("").size(), 4 * std::size_t{1 << 18} + 3);
  // Row 3 repeats "//a", and a path starts at the last "//", so a short revision remains of the
  // long run.
  EXPECT_EQ(missingRevision(cases[3].second), "//a#1");
}

#if CORVANE_HAVE_RE2

// Lines assembled from the pieces the patterns care about: a skeleton of a
// matching line whose elements are now and then replaced, dropped or doubled,
// or plain random runs of pieces.
class Corpus {
 public:
  // A fixed seed gives the same lines on every run, so a reported failure can be repeated. An
  // added or removed draw shifts everything generated after it.
  explicit Corpus(std::uint64_t seed) : rng_(seed) {}

  // n must not be 0, since the remainder would be undefined. The slight bias of the remainder does
  // not matter for test data.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // True for the draws 0 to percent - 1, so chance(15) holds for 15 values out of 100.
  bool chance(std::size_t percent) { return below(100) < percent; }

  template <std::size_t N>
  std::string_view pick(const std::string_view (&pieces)[N]) {
    // The size comes from the array type and cannot be zero, which keeps below() within its
    // precondition.
    return pieces[below(N)];
  }

  // Appends one skeleton element, or with some chance a mutation of it.
  template <std::size_t N>
  void element(std::string& out, std::string_view piece, const std::string_view (&noise)[N]) {
    // One draw decides among four outcomes: 0 to 5 replace the piece by noise (6%), 6 to 8 drop it
    // (3%), 9 and 10 double it (2%), and the remaining 89% keep it. A line of ten elements thus
    // stays whole in roughly a third of the cases, which gives both matches and near misses.
    const std::size_t r = below(100);
    if (r < 6) {
      out += pick(noise);
    } else if (r < 9) {
      // dropped
    } else if (r < 11) {
      out += piece;
      out += piece;
    } else {
      out += piece;
    }
  }

 private:
  std::mt19937_64 rng_;  // its output sequence is fixed by the standard
};

// Mixes the ASCII characters the patterns look at with well-formed, truncated and invalid UTF-8,
// since the matchers have to split bytes into characters just as RE2 does.
const std::string_view kNoise[] = {"/",
                                   "//",
                                   "#",
                                   "0",
                                   "7",
                                   "42",
                                   "a",
                                   "Z",
                                   "_",
                                   "x.c",
                                   "-",
                                   "!",
                                   ".",
                                   ",",
                                   " ",
                                   "  ",
                                   "\t",
                                   "\r",
                                   "\n",
                                   "\f",
                                   "\v",
                                   "\xff",
                                   "\x80",
                                   "\xbf",
                                   "\xc0\x80",
                                   "\xc1\xbf",
                                   "\xc3",
                                   "\xc3\xa9",
                                   "\xc5\xbf",
                                   "\xc5",
                                   "\xe2\x84\xaa",
                                   "\xe2\x84",
                                   "\xed\xa0\x80",
                                   "\xe0\x80\x80",
                                   "\xef\xbf\xbf",
                                   "\xf0\x9f\x98\x80",
                                   "\xf4\x90\x80\x80",
                                   "\xf5\x80\x80\x80",
                                   "\xf0\x80\x80",
                                   "\xc2\xa0",
                                   "\xc2\x85",
                                   "\xe3\x80\x80",
                                   "s",
                                   "S",
                                   "k",
                                   "K",
                                   "B",
                                   "M",
                                   "i",
                                   "I"};
// Includes "\v", which the patterns do not count as white space, so a line can fail on its
// separator alone.
const std::string_view kSpaces[] = {" ", "  ", "\t", "\r", "\n", "\f", "\v", " \r\n "};

// Generates lines with makeLine, runs both matchers on each and reports every difference it meets
// until ten have been found; one fault would otherwise flood the log.
void differential(Pattern p, std::string (*makeLine)(Corpus&), std::uint64_t seed) {
  Corpus corpus(seed);
  constexpr int kLines = 200000;
  int matched = 0;
  int failures = 0;
  for (int i = 0; i < kLines && failures < 10; ++i) {
    const std::string line = makeLine(corpus);
    const Groups got = ours(p, line);
    const Groups want = reference().match(p, line);
    // Compares the whole result, so a match on one side only and a match with other bounds both
    // count.
    if (got != want) {
      ++failures;
      ADD_FAILURE() << "line " << quote(line) << ": ours " << describe(line, got) << ", RE2 "
                    << describe(line, want);
    }
    // Counts RE2's matches and not ours, so a fault in our matcher cannot distort the check of the
    // corpus below.
    matched += want.has_value() ? 1 : 0;
  }
  // The corpus is only useful with plenty of both outcomes.
  EXPECT_GT(matched, kLines / 10);
  // The two bounds ask for more than 20000 matches and fewer than 180000 among 200000 lines. A run
  // cut short by ten failures may miss the lower bound too; the differing lines are then what to
  // look at.
  EXPECT_LT(matched, kLines - kLines / 10);
}

// Builds a line in the order of a verify report: "//", path pieces, "#", digits, perhaps " - ",
// filler, the word and a tail. Each skeleton part goes through element(), which may spoil it.
std::string missingLine(Corpus& c) {
  // Holds pieces that end or restart a path, such as "\t", "//" and " //d/", next to ordinary
  // ones. "/" is listed twice and so comes up twice as often.
  static const std::string_view kPath[] = {"depot",
                                           "/",
                                           "main",
                                           "a.c",
                                           "x",
                                           "_",
                                           "-",
                                           ".",
                                           "\xc3\xa9",
                                           "\xc5\xbf",
                                           "\xe2\x84\xaa",
                                           "\xed\xa0\x80",
                                           "/",
                                           "\x80",
                                           "\v",
                                           " ",
                                           "dir one",
                                           "//",
                                           " //d/",
                                           "\t"};
  // Real words in several cases stand beside near misses: cut short, as "BA" and "MISSIN", or
  // joined to a further word character, as "BADx" and "bad_".
  static const std::string_view kWords[] = {"MISSING",
                                            "missing",
                                            "MiSsInG",
                                            "mi\xc5\xbfsing",
                                            "MI\xc5\xbf\xc5\xbfING",
                                            "BAD",
                                            "bad",
                                            "bAd",
                                            "BA",
                                            "MISSIN",
                                            "notmissing",
                                            "BADx",
                                            "bad_",
                                            "B\xe2\x84\xaa"};
  // Filler for the stretch between the digits and the word. Some pieces end a match, like "\n" and
  // "\xff"; others, like " //d/y#2 ", open a second candidate behind the first.
  static const std::string_view kBetween[] = {" - ",         " ",
                                              "\t",          "!",
                                              "-",           "",
                                              "\xc3\xa9",    "\xff",
                                              " x ",         " //d/y#2 ",
                                              "\r",          "\n",
                                              "1",           " - edit change 1234 (text) ",
                                              " -",          "428FCD25613A109737464574878B8558 ",
                                              " //d/a b#3 ", " a#1 "};
  std::string line;
  // In 15 of 100 lines there is no skeleton, just 1 to 16 random pieces, for shapes nobody thought
  // of.
  if (c.chance(15)) {
    for (std::size_t n = 1 + c.below(16); n > 0; --n) {
      line += c.chance(20) ? c.pick(kWords) : c.pick(kNoise);
    }
    return line;
  }
  // Text in front of the path, so that a match does not always begin at offset 0.
  if (c.chance(20)) {
    line += c.pick(kNoise);
  }
  c.element(line, "//", kNoise);
  for (std::size_t n = 1 + c.below(4); n > 0; --n) {
    c.element(line, c.pick(kPath), kNoise);
  }
  c.element(line, "#", kNoise);
  // The temporary string lives until the call returns, and element() copies what it appends, so
  // passing a view of it is sound.
  c.element(line, std::to_string(c.below(2000)), kNoise);
  // The client's reports go on with " - ", which a path with blanks needs.
  if (c.chance(40)) {
    c.element(line, " - ", kNoise);
  }
  // Takes 0 to 2 fillers; with none, the word may touch the digits and lose its boundary.
  for (std::size_t n = c.below(3); n > 0; --n) {
    c.element(line, c.pick(kBetween), kNoise);
  }
  c.element(line, c.pick(kWords), kNoise);
  for (std::size_t n = c.below(3); n > 0; --n) {
    // Half of the tail pieces are filler, 15% the transfer note (30% of the other half) and 35%
    // noise.
    line += c.chance(50)   ? c.pick(kBetween)
            : c.chance(30) ? "! (transfer scheduled)"
                           : c.pick(kNoise);
  }
  return line;
}

std::string fileCountLine(Corpus& c) {
  // Has doubled and trailing commas, and a number of twenty digits that would not fit 64 bits if a
  // matcher tried to convert it.
  static const std::string_view kNumber[] = {
      "0", "7", "12", "1,234", "1,,2", "3,", "99999999999999999999"};
  // "fileS." and "file(s)" count, since a character that is no word character ends the word;
  // "file_", "files2" and "filesystem" do not.
  static const std::string_view kWords[] = {
      "files",      "file",  "FILES",  "File",   "fIlEs", "file\xc5\xbf",     "fil",
      "filesystem", "file_", "files2", "fileS.", "filex", "file\xe2\x84\xaa", "file(s)"};
  std::string line;
  if (c.chance(15)) {
    for (std::size_t n = 1 + c.below(16); n > 0; --n) {
      // A quarter of the pieces are words, 30% of the rest numbers and the remainder noise.
      line += c.chance(25) ? c.pick(kWords) : c.chance(30) ? c.pick(kNumber) : c.pick(kNoise);
    }
    return line;
  }
  // A prefix in 30 of 100 lines: half of the time a depot path, as in real output, otherwise a
  // piece of noise.
  if (c.chance(30)) {
    line += c.chance(50) ? "//depot/x/... " : c.pick(kNoise);
  }
  c.element(line, c.pick(kNumber), kNoise);
  // One or two separators; two in a row must work as well as one.
  for (std::size_t n = 1 + c.below(2); n > 0; --n) {
    c.element(line, c.pick(kSpaces), kNoise);
  }
  c.element(line, c.pick(kWords), kNoise);
  // The tail can touch the word directly, so a digit here may take away the boundary that "files"
  // needs.
  for (std::size_t n = c.below(3); n > 0; --n) {
    line += c.chance(50) ? c.pick(kNumber) : c.pick(kNoise);
  }
  return line;
}

std::string queueLine(Corpus& c) {
  // Some values imitate the fixed parts of the line, such as "active/" and "total.", to see
  // whether a matcher takes a value for the text that should follow it.
  static const std::string_view kBytes[] = {"0B",           "1.2MB",   "9",     "\xc3\xa9",
                                            "\xed\xa0\x80", "a\vb",    "x\xff", "\xc3",
                                            "total.",       "active/", "File",  "#"};
  // Pieces ending in "\n" leave the status line at a line start, while " " and "\r" do not. The
  // last one is a false start that looks like the beginning of a match.
  static const std::string_view kBefore[] = {"Replica\n",        "\n", "x\n", " ", "\r\n", "\r",
                                             "File transfers:\n"};
  std::string line;
  if (c.chance(30)) {
    line += c.pick(kBefore);
  }
  // Adds one or two separators where the pattern demands white space, and none or one where it is
  // optional.
  auto spaces = [&](bool required) {
    for (std::size_t n = (required ? 1 : 0) + c.below(2); n > 0; --n) {
      c.element(line, c.pick(kSpaces), kNoise);
    }
  };
  c.element(line, "File transfers:", kNoise);
  spaces(false);
  c.element(line, std::to_string(c.below(1000)), kNoise);
  spaces(true);
  c.element(line, "active/", kNoise);
  c.element(line, std::to_string(c.below(100000)), kNoise);
  spaces(true);
  c.element(line, "total,", kNoise);
  spaces(false);
  c.element(line, "bytes:", kNoise);
  spaces(false);
  c.element(line, c.pick(kBytes), kNoise);
  spaces(true);
  c.element(line, "active/", kNoise);
  c.element(line, c.pick(kBytes), kNoise);
  spaces(true);
  c.element(line, "total.", kNoise);
  // In 15 of 100 lines a complete second status line follows. It must be ignored when the first
  // one matches and found when the first one is spoilt.
  if (c.chance(30)) {
    line += c.chance(50) ? "\nFile transfers: 1 active/2 total, bytes: 3 active/4 total."
                         : c.pick(kNoise);
  }
  return line;
}

// Each pattern has its own generator and its own seed, so the three tests do not depend on one
// another or on their order.
TEST(PatternsAgainstRe2, MissingRevisionOnRandomLines) {
  differential(Pattern::Missing, missingLine, 0x5eed0001);
}
TEST(PatternsAgainstRe2, FileCountOnRandomLines) {
  differential(Pattern::FileCount, fileCountLine, 0x5eed0002);
}
TEST(PatternsAgainstRe2, QueueStatusOnRandomLines) {
  differential(Pattern::Queue, queueLine, 0x5eed0003);
}

// Every one- and two-byte text, and every three-byte text over a set of
// bytes that covers each class boundary, placed where each pattern reads a
// character: inside the path (at every offset of a long one) and in the
// stretch before the word, next to the file count word, and in a byte value.
TEST(PatternsAgainstRe2, EveryShortByteSequenceInEachPosition) {
  // 32 values. The second byte of the two-byte texts and all bytes of the three-byte texts come
  // from here, while the first byte of a two-byte text runs through all 256.
  const std::vector<unsigned char> bytes = {0x00, '\t', '\n', '\v', '\f', '\r', ' ',  '#',
                                            '/',  '0',  'A',  '_',  's',  'S',  0x7f, 0x80,
                                            0x84, 0xaa, 0xbf, 0xc0, 0xc1, 0xc2, 0xc5, 0xdf,
                                            0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::vector<std::string> pieces;
  for (int b = 0; b < 256; ++b) {
    // The form with a count makes a string of length 1 even for the byte 0.
    pieces.emplace_back(1, static_cast<char>(b));
    for (unsigned char c : bytes) {
      pieces.push_back({static_cast<char>(b), static_cast<char>(c)});
    }
  }
  for (unsigned char a : bytes) {
    for (unsigned char b : bytes) {
      for (unsigned char c : bytes) {
        // In total 256 + 256 * 32 + 32 * 32 * 32 = 41216 pieces, each of which goes into 15 texts
        // below. A longer byte list raises this by the third power.
        pieces.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  int failures = 0;
  auto check = [&](Pattern p, const std::string& text) {
    // After ten reports the first condition skips both matchers, so the rest of the sweep costs
    // almost nothing.
    if (failures < 10 && ours(p, text) != reference().match(p, text)) {
      ++failures;
      ADD_FAILURE() << quote(text) << ": ours " << describe(text, ours(p, text)) << ", RE2 "
                    << describe(text, reference().match(p, text));
    }
  };
  for (const std::string& x : pieces) {
    // Paths that put x at every offset of the second eight-byte stretch.
    for (std::size_t k = 6; k < 14; ++k) {
      // "//" and k letters put x at offset 2 + k, which runs from 8 to 15.
      check(Pattern::Missing, "//" + std::string(k, 'p') + x + "#1 MISSING");
    }
    check(Pattern::Missing, "//a#1 " + x + " BAD");
    // Without the blank of the line above, the last character of x decides whether BAD starts at a
    // word boundary.
    check(Pattern::Missing, "//a#1 " + x + "BAD");
    // x takes the place of the two letters "ss", so it matches for "ss" in either case and for an
    // s next to a long s.
    check(Pattern::Missing, "//a#1 mi" + x + "ing");
    // Here x is what follows "file": "s" completes the word, "_" spoils it, and a blank ends it.
    check(Pattern::FileCount, "1 file" + x);
    // x stands where white space has to be, so a blank matches and "\v" does not.
    check(Pattern::FileCount, "1" + x + "files");
    check(Pattern::Queue, "File transfers: 1 active/2 total, bytes: " + x + " active/y total.");
    // x is used twice, as the end of what comes before the line and as the separator before
    // "total.". A piece such as "\n" satisfies both places at once.
    check(Pattern::Queue, x + "File transfers: 1 active/2 total, bytes: z active/y" + x + "total.");
  }
}

#endif  // CORVANE_HAVE_RE2

}  // namespace
}  // namespace corvane::patterns
