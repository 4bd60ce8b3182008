// Each command's help against its golden text, written out by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cmd/run.h"

namespace corvane::cmd {
namespace {

// Binary mode keeps line endings as they are in the file. A file that cannot be opened yields an
// empty string, which the test rejects before comparing.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(CORVANE_HELP_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The flags before --help show that it is honoured after other valid flags. Help goes to the error
// writer, and nothing may reach standard output.
TEST(CommandHelp, MatchesTheGoldenTexts) {
  const struct {
    std::vector<std::string> args;
    const char* file;
  } cases[] = {
      {{"paths", "--help"}, "paths.txt"},
      {{"discover", "-h"}, "discover.txt"},
      {{"seed", "--input", "x", "--help"}, "seed.txt"},
      {{"--debug", "--help"}, "corvane.txt"},
      {{"-h"}, "usage.txt"},
  };
  for (const auto& c : cases) {
    StringWriter out;
    StringWriter err;
    const Status s = run(c.args, out, err);
    ASSERT_TRUE(s) << s.error().text();
    const std::string expected = golden(c.file);
    ASSERT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(err.text(), expected) << c.file;
    EXPECT_EQ(out.text(), "");
  }
}

}  // namespace
}  // namespace corvane::cmd
