/*
 * Feeds text to a LineSplitter in pieces and collects the lines its callback gets; finish has to
 * follow the last feed so that a tail without an LF, such as "last", comes out too.
 */
#include "util/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Lines = std::vector<std::string>;

// Lines as a whole-text split gives them, wherever the pieces are cut.
TEST(LineSplitter, GivesTheSameLinesWhereverTheTextIsCut) {
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nbc\r\n\nlast", {"a", "bc\r", "", "last"}},
      {"ends\n", {"ends"}},
  };
  for (const auto& c : cases) {
    // The + 1 gives the empty text one round too, in which finish runs without a feed.
    for (std::size_t size = 1; size <= c.text.size() + 1; ++size) {
      Lines got;
      LineSplitter split([&got](std::string_view line) { got.emplace_back(line); }, 64);
      for (std::size_t at = 0; at < c.text.size(); at += size) {
        ASSERT_TRUE(split.feed(std::string_view(c.text).substr(at, size)));
      }
      split.finish();
      EXPECT_EQ(got, c.lines) << c.text << " in pieces of " << size;
    }
  }
}

TEST(LineSplitter, ALineThatDoesNotFitFailsForGood) {
  Lines got;
  LineSplitter split([&got](std::string_view line) { got.emplace_back(line); }, 8);
  ASSERT_TRUE(split.feed("1234567\nabc"));  // seven bytes and the LF fit
  // With the held "abc" this makes eight bytes, which leaves no room for an LF under the limit of
  // 8.
  const Status tooLong = split.feed("defgh");
  ASSERT_FALSE(tooLong);
  EXPECT_TRUE(tooLong.error().is(ErrorKind::LineTooLong));
  // The failure sticks: neither this LF nor finish brings out "ok" or the held bytes.
  EXPECT_FALSE(split.feed("\nok\n"));
  split.finish();
  EXPECT_EQ(got, Lines{"1234567"});
}

}  // namespace
}  // namespace corvane
