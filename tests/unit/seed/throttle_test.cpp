#include "seed/throttle.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::string statusLine(int active, int total) {
  return "File transfers: " + std::to_string(active) + " active/" + std::to_string(total) +
         " total, bytes: 1.5MB active/20MB total.\n";
}

TEST(ParseQueueStatus, ReadsTheFirstStatusLineAtTheStartOfALine) {
  struct Case {
    const char* name;
    std::string output;
    QueueStatus want;
  };
  const Case cases[] = {
      {"plain",
       "File transfers: 3 active/120 total, bytes: 1.5MB active/20MB total.\n",
       {3, 120, "1.5MB", "20MB"}},
      {"after other lines, no final LF",
       "Replica pulls from main\nFile transfers:0 active/007 total,bytes:0B active/0B total.",
       {0, 7, "0B", "0B"}},
      {"the first of two decides", statusLine(1, 5) + statusLine(2, 500), {1, 5, "1.5MB", "20MB"}},
      {"CR LF line ends", "x\r\n" + statusLine(4, 9), {4, 9, "1.5MB", "20MB"}},
  };
  for (const Case& c : cases) {
    const Result<QueueStatus> got = parseQueueStatus(c.output);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseQueueStatus, FailsWithTheTrimmedOutputOrOnCountsBeyond64Bits) {
  const struct {
    std::string output;
    std::string message;
  } cases[] = {
      {"", "could not parse dv pull -lsh output: \"\""},
      {"  \n", "could not parse dv pull -lsh output: \"\""},
      {" " + statusLine(1, 5),
       "could not parse dv pull -lsh output: \"File transfers: 1 "
       "active/5 total, bytes: 1.5MB active/20MB total.\""},
      {"Pull\tqueue\nFile transfers: 1 active/5 total, bytes: 1.5 MB active/20 MB total.\n",
       "could not parse dv pull -lsh output: \"Pull\\tqueue\\nFile transfers: 1 active/5 total, "
       "bytes: 1.5 MB active/20 MB total.\""},
      {"File transfers: 1 active/99999999999999999999 total, bytes: 0B active/0B total.",
       "invalid transfer counts in dv pull -lsh output"},
      {"File transfers: 9223372036854775808 active/1 total, bytes: 0B active/0B total.",
       "invalid transfer counts in dv pull -lsh output"},
  };
  for (const auto& c : cases) {
    const Result<QueueStatus> got = parseQueueStatus(c.output);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().text(), c.message);
    EXPECT_TRUE(got.error().is(ErrorKind::Parse));
  }
}

}  // namespace
}  // namespace corvane
