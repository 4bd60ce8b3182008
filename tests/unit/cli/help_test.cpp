/*
 * Pins down how help text is wrapped and laid out. wrapWords is tested alone at the edges of its
 * width, and two parsers then render their full help, one with the fewest parts and one with a row
 * of each kind. The help is compared as a whole, so a change in spacing or wording shows up here.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "cli/app.h"

namespace corvane::cli {
namespace {

using Lines = std::vector<std::string>;

// The text has 13 characters, so it fits a width of 13 and breaks at 12. Empty text gives no lines
// at all, and a word wider than the line gets one of its own, uncut. The last case is 7 bytes but
// 5 characters, so it fits a width of 5.
TEST(WrapWords, FillsEachLineGreedily) {
  EXPECT_EQ(wrapWords("", 10), Lines{});
  EXPECT_EQ(wrapWords("one two three", 7), (Lines{"one two", "three"}));
  EXPECT_EQ(wrapWords("one two three", 13), (Lines{"one two three"}));
  EXPECT_EQ(wrapWords("one two three", 12), (Lines{"one two", "three"}));
  EXPECT_EQ(wrapWords("a --very-long-word b", 5), (Lines{"a", "--very-long-word", "b"}));
  // Columns are characters, not bytes.
  EXPECT_EQ(wrapWords("\xC2\xB5s \xC2\xB5s", 5), (Lines{"\xC2\xB5s \xC2\xB5s"}));
}

// A required flag is spelled out in the usage line, and with help as the sole optional flag
// "[<flags>]" is left out. Without short forms the rows start two columns in, with no room kept
// for them.
TEST(Help, LaysOutRowsWithoutShortFormsAndWithoutOptionalFlags) {
  StringWriter out;
  std::string name;
  App app("tool", "Does one thing.", out);
  app.textFlag("name", "The name", name).required();
  EXPECT_EQ(app.help(),
            "usage: tool --name=NAME\n"
            "\n"
            "Does one thing.\n"
            "\n"
            "Flags:\n"
            "  --help       Show context-sensitive help (also try --help-long and\n"
            "               --help-man).\n"
            "  --name=NAME  The name\n"
            "\n");
}

// The widest short entry, --with-default="a b", ends at column 26, so the descriptions start at
// 28. The long text flag does not widen that column; its description moves to the next line.
// Defaults stand in place of the value name, and text defaults are quoted. Two flags can share one
// variable here because nothing is parsed.
TEST(Help, AlignsOnTheWidestColumnUnder30Characters) {
  StringWriter out;
  std::string text;
  bool flag = false;
  std::int64_t n = 0;
  Duration d{};
  App app("tool run", "Runs.", out);
  app.setHelpShort('h');
  app.switchFlag("a-switch", "A switch that is not in the summary", flag);
  app.textFlag("a-text-flag-with-a-long-name", "Placed under the others", text).shortName('t');
  app.integerFlag("n", "A count", n).defaultValue("3");
  app.durationFlag("wait", "A wait", d).defaultValue("1m30s");
  app.textFlag("with-default", "Quoted default", text).defaultValue("a b");
  EXPECT_EQ(app.help(),
            "usage: tool run [<flags>]\n"
            "\n"
            "Runs.\n"
            "\n"
            "Flags:\n"
            "  -h, --help                Show context-sensitive help (also try --help-long\n"
            "                            and --help-man).\n"
            "      --a-switch            A switch that is not in the summary\n"
            "  -t, --a-text-flag-with-a-long-name=A-TEXT-FLAG-WITH-A-LONG-NAME\n"
            "                            Placed under the others\n"
            "      --n=3                 A count\n"
            "      --wait=1m30s          A wait\n"
            "      --with-default=\"a b\"  Quoted default\n"
            "\n");
}

}  // namespace
}  // namespace corvane::cli
