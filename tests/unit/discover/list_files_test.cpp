/*
 * Checks the text forms in which path list entries and revisions pass between their writers and
 * readers. A table drives depotPathJob through its three outcomes: a job, a skipped line, or a
 * Parse error quoting the offending word. A round trip then builds text with depotPathLine and
 * revisionLine and reads it back through LineReader and depotPathJob, so a format change on one
 * side alone fails here.
 */
#include "discover/list_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/patterns.h"
#include "util/line_reader.h"

namespace corvane::discover {
namespace {

TEST(DepotPathList, LinesBecomeJobsOrFail) {
  struct Case {
    std::string_view line;
    std::optional<std::string_view> job;  // nullopt: skipped
    // When this is set, the line must be refused with exactly this text, and job is not compared.
    std::string_view error = {};
  };
  // Whatever blanks surround or separate the specs, a job joins them with one space. An error
  // names the first bad word only: "//a/... depot/b/... #c" reports depot/b/..., not #c.
  const std::vector<Case> cases = {
      {"//depot/a/...", "//depot/a/..."},
      {"\t\t//depot/a/...  \r", "//depot/a/..."},
      {"//s/main/a/... //s/main/b/...", "//s/main/a/... //s/main/b/..."},
      {"\xc2\xa0//a/...\xc2\x85//b/...\xe3\x80\x80", "//a/... //b/..."},  // Unicode spaces separate
      {"\v\f//a/...\v", "//a/..."},
      {"//", "//"},
      {"//a\xa0//b", "//a\xa0//b"},  // a lone A0 byte is no space
      {"", std::nullopt},
      {" \t\r\v\xc2\xa0 ", std::nullopt},
      {"# comment", std::nullopt, R"(discovery input contains an invalid depot path: "#")"},
      {"//a/... depot/b/... #c", std::nullopt, R"(discovery input contains an invalid depot path: "depot/b/...")"},
      {"/a/...", std::nullopt, R"(discovery input contains an invalid depot path: "/a/...")"},
      {"\\\\server\\x", std::nullopt, R"(discovery input contains an invalid depot path: "\\\\server\\x")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    const auto got = depotPathJob(c.line);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_TRUE(got.error().is(ErrorKind::Parse));
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    // Compares optionals, so a skipped line must give nullopt; an empty job would not pass.
    EXPECT_EQ(*got, c.job);
  }
}

// What the writers produce, the readers take back unchanged: path list entries
// as jobs, and revision lines read back by line give the revisions.
TEST(ListFiles, WrittenLinesReadBack) {
  const std::vector<std::string> entries = {"//depot/a/...", "//s/main/x/... //s/main/y/...", "//d/\xc3\xa9/..."};
  std::string pathList;
  for (const auto& e : entries) {
    pathList += depotPathLine(e);
  }
  EXPECT_EQ(pathList, "//depot/a/...\n//s/main/x/... //s/main/y/...\n//d/\xc3\xa9/...\n");

  const std::vector<std::string_view> verify = {"//depot/a/b.c#3 - MISSING!", "//depot/A/B.C#12 - bad",
                                                "//depot/a/c.c#1 - ok"};
  std::string revisions;
  for (std::string_view line : verify) {
    // The "ok" line gives no revision, so three lines of input leave two revisions.
    if (auto rev = patterns::missingRevision(line)) {
      revisions += revisionLine(*rev);
    }
  }
  EXPECT_EQ(revisions, "//depot/a/b.c#3\n//depot/A/B.C#12\n");

  auto read = [](const std::string& text) {
    // Hands out at most n bytes a call and moves pos on; at the end of the text take is 0, which
    // tells the reader that the input is over.
    LineReader reader([text, pos = std::size_t{0}](char* buf, std::size_t n) mutable -> Result<std::size_t> {
      const std::size_t take = std::min(n, text.size() - pos);
      std::copy_n(text.data() + pos, take, buf);
      pos += take;
      return take;
    });
    std::vector<std::string> jobs;
    while (true) {
      auto line = reader.next();
      EXPECT_TRUE(line);
      // Leaves the loop on a failed read too, which the expectation above has already reported.
      if (!line || !*line) {
        break;
      }
      // Refused and skipped lines are dropped silently here; they surface as missing elements in
      // the comparisons below.
      if (auto job = depotPathJob(**line); job && *job) {
        jobs.push_back(**job);
      }
    }
    return jobs;
  };
  EXPECT_EQ(read(pathList), entries);
  EXPECT_EQ(read(revisions), (std::vector<std::string>{"//depot/a/b.c#3", "//depot/A/B.C#12"}));
}

}  // namespace
}  // namespace corvane::discover
