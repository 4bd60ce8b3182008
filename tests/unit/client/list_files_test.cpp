/*
 * Checks how lines of a depot path list become jobs and how written lists read back. The first
 * test feeds single lines to depotPathJob and expects the specs, an empty list for a line to skip,
 * or an exact error. The second writes entries with depotPathLine, passes the text through
 * LineReader and back into depotPathJob, and expects the same entries in the same order. It also
 * collects revision lines from verify output.
 */
#include "client/list_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/patterns.h"
#include "util/line_reader.h"

namespace corvane::lists {
namespace {

using Specs = std::vector<std::string>;

TEST(DepotPathList, LinesBecomeJobsOrFail) {
  struct Case {
    std::string_view line;
    Specs specs;  // empty: skipped
    std::string_view error = {};
    std::int64_t lineNumber = 3;
  };
  // Rows with a NUL byte give their length, since a view made from a bare literal ends at the
  // first NUL: "//d/a", the NUL and "b/..." are 5 + 1 + 5 = 11 bytes. Escapes inside a quoted spec
  // are decoded, so an escaped NUL is refused just like a raw one. An error names the field at
  // fault, not the whole line: "//a/... depot/b/... #c" reports "depot/b/...".
  const std::vector<Case> cases = {
      {"//depot/a/...", {"//depot/a/..."}},
      {"\t\t//depot/a/...  \r", {"//depot/a/..."}},
      {"//s/main/a/... //s/main/b/...", {"//s/main/a/...", "//s/main/b/..."}},
      {"\xc2\xa0//a/...\xc2\x85//b/...\xe3\x80\x80",
       {"//a/...", "//b/..."}},  // Unicode spaces separate
      {"\v\f//a/...\v", {"//a/..."}},
      {"//", {"//"}},
      {"//a\xa0//b", {"//a\xa0//b"}},  // a lone A0 byte is no space
      {"//a\"b\\c", {"//a\"b\\c"}},    // a quote inside a plain field is a character
      {"", {}},
      {" \t\r\v\xc2\xa0 ", {}},
      {"# comment", {}, R"(discovery input contains an invalid depot path: "#")"},
      {"//a/... depot/b/... #c",
       {},
       R"(discovery input contains an invalid depot path: "depot/b/...")"},
      {"/a/...", {}, R"(discovery input contains an invalid depot path: "/a/...")"},
      {"\\\\server\\x", {}, R"(discovery input contains an invalid depot path: "\\\\server\\x")"},
      // A field that begins with a double quote is a quoted spec.
      {"\"//d/dir one/...\"\t//d/b/...", {"//d/dir one/...", "//d/b/..."}},
      {R"("//d/say \"hi\"\\/..." "//d/x\u00a0y\tz/..." "//d/\xff\x01/...")",
       {"//d/say \"hi\"\\/...", "//d/x\xc2\xa0y\tz/...", "//d/\xff\x01/..."}},
      {"\"//d/caf\xc3\xa9 au lait/...\"", {"//d/caf\xc3\xa9 au lait/..."}},
      {R"("//d/\U0001f600/..." "//d/\u00E9/...")",
       {"//d/\xf0\x9f\x98\x80/...", "//d/\xc3\xa9/..."}},
      {"//a\"b c\"", {}, R"(discovery input contains an invalid depot path: "c\"")"},
      {"\"//d/a b/...  ", {}, R"(discovery input contains an invalid depot path: "\"//d/a b/...")"},
      {"\"//d/a\"x //b", {}, R"(discovery input contains an invalid depot path: "\"//d/a\"x")"},
      {R"("//d/\q")", {}, R"(discovery input contains an invalid depot path: "\"//d/\\q\"")"},
      {R"("//d/\ud800")",
       {},
       R"(discovery input contains an invalid depot path: "\"//d/\\ud800\"")"},
      {R"("//d/\x4")", {}, R"(discovery input contains an invalid depot path: "\"//d/\\x4\"")"},
      {"\"# x\"", {}, R"(discovery input contains an invalid depot path: "\"# x\"")"},
      {"\"\"", {}, R"(discovery input contains an invalid depot path: "\"\"")"},
      // A client would see a spec cut short at a NUL.
      {std::string_view("//d/a\0b/...", 11),
       {},
       R"(discovery input line 3 contains a NUL byte: "//d/a\x00b/...")"},
      {R"(//ok/... "//d/a\x00b/...")",
       {},
       R"(discovery input line 3 contains a NUL byte: "\"//d/a\\x00b/...\"")"},
      {std::string_view("\"//d/a\"\0x", 9),
       {},
       R"(discovery input line 3 contains a NUL byte: "\"//d/a\"\x00x")"},
      {std::string_view("\"//d/a b\0", 9),
       {},
       R"(discovery input line 3 contains a NUL byte: "\"//d/a b\x00")"},
      // Line 1 may begin with a UTF-8 byte-order mark; UTF-16 is refused there.
      {"\xef\xbb\xbf//a/...", {"//a/..."}, {}, 1},
      {"\xef\xbb\xbf//a/...",
       {},
       R"(discovery input contains an invalid depot path: "\ufeff//a/...")"},
      {std::string_view("\xff\xfe/\0/\0", 6),
       {},
       "discovery input is UTF-16 text (it begins with a UTF-16 byte-order mark); save it as UTF-8",
       1},
      {std::string_view("/\0/\0a\0", 6),
       {},
       "discovery input looks like UTF-16 text (its first line holds NUL bytes); save it as UTF-8",
       1},
  };
  for (const Case& c : cases) {
    // Prints the line with its control bytes visible, as many rows look alike otherwise.
    SCOPED_TRACE(testing::PrintToString(c.line));
    const auto got = depotPathJob(c.line, c.lineNumber);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      // Holds for the NUL and UTF-16 messages too: whatever is wrong with a line, the kind is
      // Parse.
      EXPECT_TRUE(got.error().is(ErrorKind::Parse));
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.specs);
  }
}

// What the writers produce, the readers take back unchanged: path list lines
// give their specs back, whatever the specs hold, and revision lines read back
// by line give the revisions.
TEST(ListFiles, WrittenLinesReadBack) {
  // One entry is one line and one job. The later entries hold what would break a plain field apart
  // or change it: blanks, tabs, Unicode spaces, quotes, backslashes, control bytes and invalid
  // UTF-8.
  const std::vector<Specs> entries = {
      {"//depot/a/..."},
      {"//s/main/x/...", "//s/main/y/..."},
      {"//d/\xc3\xa9/..."},
      {"//d/dir one/...", "//d/tab\there/...", "//d/\"quoted\"/...", "//d/back\\slash\\/..."},
      {"//d/nbsp\xc2\xa0/...", "//d/ideographic\xe3\x80\x80space/...", "//d/\xc2\x85/..."},
      {"//d/bad\xff\xc3 utf8/...", "//d/ctl\x01\x7f/...", "//d/bom\xef\xbb\xbf/...",
       "//d/\\\"/..."},
  };
  std::string pathList;
  for (const auto& e : entries) {
    pathList += depotPathLine(e);
  }
  // Plain specs stay as they are, so a list without blanks reads as before.
  EXPECT_TRUE(
      pathList.starts_with("//depot/a/...\n//s/main/x/... //s/main/y/...\n//d/\xc3\xa9/...\n"))
      << pathList;

  // The "ok" line yields no revision and must leave no trace, so four lines in give three out.
  // Letter case is kept.
  const std::vector<std::string_view> verify = {"//depot/a/b.c#3 - MISSING!",
                                                "//depot/A/B.C#12 - bad", "//depot/a/c.c#1 - ok",
                                                "//d/dir one/a b.c#2 - MISSING!"};
  std::string revisions;
  for (std::string_view line : verify) {
    if (auto rev = patterns::missingRevision(line)) {
      appendRevisionLine(revisions, *rev);
    }
  }
  EXPECT_EQ(revisions, "//depot/a/b.c#3\n//depot/A/B.C#12\n//d/dir one/a b.c#2\n");

  // Serves the text piece by piece: it copies at most n bytes, moves pos on, and returns 0 once
  // the text is used up, which the reader takes as the end. The lambda is mutable because pos
  // lives inside it.
  LineReader reader([text = pathList, pos = std::size_t{0}](
                        char* buf, std::size_t n) mutable -> Result<std::size_t> {
    const std::size_t take = std::min(n, text.size() - pos);
    std::copy_n(text.data() + pos, take, buf);
    pos += take;
    return take;
  });
  std::vector<Specs> jobs;
  for (std::int64_t number = 1;; ++number) {
    auto line = reader.next();
    ASSERT_TRUE(line);
    // A result without a line is the end of the input, not a failure; failures stop at the
    // assertion above.
    if (!*line) {
      break;
    }
    auto job = depotPathJob(**line, number);
    ASSERT_TRUE(job) << job.error().text();
    jobs.push_back(*job);
  }
  // Comparing the nested lists also shows that specs written on one line stay together in one job.
  EXPECT_EQ(jobs, entries);
}

}  // namespace
}  // namespace corvane::lists
