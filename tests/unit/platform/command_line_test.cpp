#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrUnescape) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nend", "\"line\nend\""},
      // Backslashes are literal unless a quote follows them.
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"trailing\\", "trailing\\"},
      // Inside quotes, a run that ends at the closing quote is doubled.
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"two\\\\ end\\\\", "\"two\\\\ end\\\\\\\\\""},
      // A quote gets a backslash, and the backslashes before it are doubled.
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      // Only ASCII is special: UTF-8 goes through byte for byte.
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac\""},
      {"%PATH%^&|<>*?", "%PATH%^&|<>*?"},
  };
  for (const Case& c : cases) {
    std::string line = "x ";
    appendQuotedArgument(line, c.arg);
    EXPECT_EQ(line, "x " + c.quoted) << c.arg;
  }
}

TEST(WindowsCommandLine, ProgramNameAlwaysInPlainQuotes) {
  EXPECT_EQ(windowsCommandLine("dv", {}), "\"dv\"");
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\dv\\dv.exe", {"-p", "host:1666", "", "a b"}),
            "\"C:\\Program Files\\dv\\dv.exe\" -p host:1666 \"\" \"a b\"");
  // No escapes in the first element: a trailing backslash stays single and
  // a quote, which no file name holds, is dropped.
  EXPECT_EQ(windowsCommandLine("C:\\odd\"name\\", {"x"}), "\"C:\\oddname\\\" x");
}

}  // namespace
}  // namespace corvane::platform
