/*
 * Runs texts through a TextHead with a budget of 10 bytes and checks the kept head together with
 * the note that counts the lines left out.
 */
#include "util/text_head.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(TextHead, KeepsWholeLinesUpToTheBudgetAndCountsTheRest) {
  const struct {
    const char* name;
    std::string input;
    // The note comes on top of the budget. In "a cut line counts", ten bytes end inside the b
    // line, so the head falls back to "aaaa\n" and both later lines count. The million-line case
    // keeps "ab\n" and 7 of the 3,000,000 LFs, which leaves 2999993.
    std::string text;
  } cases[] = {
      {"fits", "abc\ndef", "abc\ndef"},
      {"exactly the budget", "0123456789", "0123456789"},
      {"back to the last line end", "aaaa\nbbbb\ncccc\n", "aaaa\nbbbb\n[1 more line left out]"},
      {"a cut line counts", "aaaa\nbbbbbbbb\ncc", "aaaa\n[2 more lines left out]"},
      {"one long line stays cut", "0123456789ABC\nx\n", "0123456789\n[2 more lines left out]"},
      {"a million lines", std::string("ab\n") + std::string(3'000'000, '\n'),
       "ab\n\n\n\n\n\n\n\n[2999993 more lines left out]"},
  };
  for (const auto& c : cases) {
    // Whole, and in pieces of one byte: the same head.
    TextHead whole(10);
    whole.append(c.input);
    EXPECT_EQ(whole.text(), c.text) << c.name;
    TextHead pieces(10);
    for (const char ch : c.input) {
      pieces.append(std::string_view(&ch, 1));
    }
    EXPECT_EQ(pieces.text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace corvane
