#include "discover/buffered_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::discover {
namespace {

TEST(BufferedSink, PassesEverythingOnInFullBlocks) {
  std::vector<std::string> blocks;
  BufferedSink sink([&blocks](std::string_view b) {
    blocks.emplace_back(b);
    return ok();
  });
  std::string want;
  // Lines of growing length cross the block edge at every possible offset,
  // and the largest ones are bigger than the buffer itself.
  for (std::size_t n = 1; n < 3 * BufferedSink::kCapacity; n += 97) {
    const std::string line = std::string(n, static_cast<char>('a' + n % 26)) + "\n";
    ASSERT_TRUE(sink.write(line));
    want += line;
  }
  const std::size_t full = blocks.size();
  ASSERT_TRUE(sink.flush());
  ASSERT_TRUE(sink.flush());  // nothing left: no empty block
  ASSERT_EQ(blocks.size(), full + 1);

  std::string got;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i + 1 < blocks.size()) {
      EXPECT_EQ(blocks[i].size(), BufferedSink::kCapacity) << i;
    }
    got += blocks[i];
  }
  EXPECT_EQ(got, want);
}

TEST(BufferedSink, AFailedDestinationFailsEveryLaterCall) {
  int calls = 0;
  BufferedSink sink([&calls](std::string_view) {
    ++calls;
    return Status(fail(ErrorKind::Io, "write w.txt: no space left on device"));
  });
  ASSERT_TRUE(sink.write(std::string(100, 'a')));  // still buffered
  const Status first = sink.write(std::string(BufferedSink::kCapacity, 'b'));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "write w.txt: no space left on device");
  EXPECT_FALSE(sink.write("c\n"));
  EXPECT_FALSE(sink.flush());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace corvane::discover
