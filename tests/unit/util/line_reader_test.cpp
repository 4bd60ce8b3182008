#include "util/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace corvane {
namespace {

constexpr std::size_t kLimit = LineReader::kLineBufferLimit;

// Hands out the input in chunks of the given sizes, cycling; with failAt set,
// fails once that many bytes have been given.
ByteSource chunked(std::string input, std::vector<std::size_t> sizes,
                   std::size_t failAt = std::string::npos) {
  return [input = std::move(input), sizes = std::move(sizes), failAt, pos = std::size_t{0},
          turn = std::size_t{0}](char* buffer, std::size_t n) mutable -> Result<std::size_t> {
    if (pos >= failAt) {
      return fail(ErrorKind::Io, "read pipe: broken");
    }
    std::size_t take =
        std::min({n, sizes[turn++ % sizes.size()], input.size() - pos, failAt - pos});
    std::memcpy(buffer, input.data() + pos, take);
    pos += take;
    return take;
  };
}

struct Outcome {
  std::vector<std::string> lines;
  std::optional<Error> error;
};

Outcome readAll(ByteSource source) {
  LineReader reader(std::move(source));
  Outcome out;
  while (true) {
    auto line = reader.next();
    if (!line) {
      out.error = line.error();
      // The failure sticks.
      auto again = reader.next();
      EXPECT_TRUE(!again && again.error().text() == out.error->text());
      return out;
    }
    if (!*line) {
      return out;
    }
    out.lines.emplace_back(**line);
  }
}

using Lines = std::vector<std::string>;

TEST(LineReader, LineEndsInEveryChunking) {
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"", {}},
      {"\n", {""}},
      {"\r", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"\r\n\r\n", {"", ""}},
      {"a\n\nb", {"a", "", "b"}},
      {"  //a/... \t\r\n//b/...\n\r\n", {"  //a/... \t", "//b/...", ""}},
  };
  for (const auto& [input, want] : cases) {
    for (std::size_t chunk : {1, 2, 3, 5, 1 << 20}) {
      SCOPED_TRACE(testing::Message()
                   << "input " << testing::PrintToString(input) << " chunk " << chunk);
      const Outcome got = readAll(chunked(input, {chunk}));
      EXPECT_FALSE(got.error);
      EXPECT_EQ(got.lines, want);
    }
  }
}

TEST(LineReader, LongLinesGrowTheBufferAcrossChunks) {
  // The first line puts its CR on the last byte of the starting buffer and its
  // LF in the next read; the others straddle each doubling.
  const std::vector<std::pair<std::size_t, std::string_view>> shapes = {
      {65535, "\r\n"}, {10, "\n"},     {65536, "\n"},     {65537, "\r\n"},
      {0, "\r\n"},     {200000, "\n"}, {1000000, "\r\n"}, {7, "\n"}};
  Lines want;
  std::string input;
  std::size_t mark = 0;
  for (const auto& [len, end] : shapes) {
    std::string line(len, 'x');
    for (std::size_t i = 0; i < len; i += 997) {
      line[i] = static_cast<char>('a' + mark++ % 26);  // a shifted or torn copy shows
    }
    want.push_back(line);
    input += line;
    input += end;
  }
  // Many short lines after the long ones keep the buffer compacting.
  for (int i = 0; i < 50000; ++i) {
    want.push_back(std::to_string(i));
    input += want.back() + "\n";
  }
  for (const auto& chunks : {std::vector<std::size_t>{1 << 20}, {4096, 1, 65537, 333}}) {
    const Outcome got = readAll(chunked(input, chunks));
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.lines, want);
  }
}

TEST(LineReader, ALineWithItsEndMustFitInFourMebibytes) {
  const std::string x(kLimit, 'x');
  const auto prefix = [&](std::size_t n) { return "a\n" + x.substr(0, n); };
  constexpr std::size_t kTooLong = std::string::npos;
  // Input after a first short line, and the length of the second line read.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {prefix(kLimit - 1) + "\n", kLimit - 1},
      {prefix(kLimit - 1), kLimit - 1},
      {prefix(kLimit - 2) + "\r\n", kLimit - 2},
      {prefix(kLimit - 2) + "\r", kLimit - 2},
      {prefix(kLimit) + "\n", kTooLong},
      {prefix(kLimit), kTooLong},
      {prefix(kLimit - 1) + "\r\n", kTooLong},
      {prefix(kLimit - 1) + "\r", kTooLong},  // a CR without LF still counts
  };
  for (const auto& [input, second] : cases) {
    SCOPED_TRACE(testing::Message() << "input of " << input.size() << " bytes");
    const Outcome got = readAll(chunked(input, {65536, 4099}));
    ASSERT_FALSE(got.lines.empty());
    EXPECT_EQ(got.lines[0], "a");
    if (second != kTooLong) {
      EXPECT_FALSE(got.error);
      ASSERT_EQ(got.lines.size(), 2u);
      EXPECT_EQ(got.lines[1], x.substr(0, second));
    } else {
      EXPECT_EQ(got.lines.size(), 1u);
      ASSERT_TRUE(got.error);
      EXPECT_TRUE(got.error->is(ErrorKind::LineTooLong));
      EXPECT_NE(got.error->text().find("line too long"), std::string::npos);
    }
  }
}

TEST(LineReader, ReadFailureEndsTheLinesAndSticks) {
  // Fails in the middle of the third line: the two whole lines come first, the
  // partial one never.
  const Outcome got = readAll(chunked("one\ntwo\r\nthr", {3}, 11));
  EXPECT_EQ(got.lines, (Lines{"one", "two"}));
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->is(ErrorKind::Io));
  EXPECT_EQ(got.error->text(), "read pipe: broken");

  const Outcome atStart = readAll(chunked("x\n", {1}, 0));
  EXPECT_TRUE(atStart.lines.empty());
  EXPECT_TRUE(atStart.error);
}

}  // namespace
}  // namespace corvane
