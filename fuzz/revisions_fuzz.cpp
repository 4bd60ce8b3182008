// The revision reader on arbitrary file contents: reading in batches of any
// size from the stored position gives the same revisions, the same position
// and the same failure as reading all at once, and a following reader never
// takes a last line that has no LF yet.
//
// Input: one byte of batch size, one byte of repeats (so files grow past the
// reader's 64 KiB chunks with any alignment), then the file's bytes.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz.h"
#include "seed/reader.h"
#include "util/strings.h"

namespace corvane::fuzz {
namespace {

struct Whole {
  std::vector<std::string> revisions;
  std::int64_t offset = 0;
  std::int64_t linesRead = 0;
  std::string error;  // empty on success
};

Whole readInBatches(const std::string& path, std::int64_t batchSize, LastLine lastLine) {
  Whole w;
  // Each batch is read into the memory of the one before, as the seed driver
  // does: nothing of an earlier batch may show in a later one.
  RevisionList storage;
  for (int calls = 0;; ++calls) {
    FUZZ_CHECK(calls < 1'000'000);
    Result<RevisionBatch> b =
        readBatch(path, w.offset, w.linesRead, batchSize, lastLine, std::move(storage));
    if (!b) {
      FUZZ_CHECK(!b.error().text().empty());
      w.error = b.error().text();
      return w;
    }
    FUZZ_CHECK(static_cast<std::int64_t>(b->revisions.size()) <= batchSize);
    FUZZ_CHECK(b->offset >= w.offset);
    FUZZ_CHECK(b->linesRead >= w.linesRead);
    if (!b->endOfFile) {
      // A batch cut short by its size is full.
      FUZZ_CHECK_EQ(static_cast<std::int64_t>(b->revisions.size()), batchSize);
    }
    for (const std::string_view r : b->revisions) {
      FUZZ_CHECK(r.starts_with("//"));
      FUZZ_CHECK(r.find('#') != std::string_view::npos);
      FUZZ_CHECK(trimUnicode(r) == r);
      // Neither a NUL nor the byte-order mark of the first line gets through.
      FUZZ_CHECK(r.find('\0') == std::string_view::npos);
      w.revisions.emplace_back(r);
    }
    w.offset = b->offset;
    w.linesRead = b->linesRead;
    if (b->endOfFile && b->revisions.empty()) {
      return w;
    }
    storage = std::move(b->revisions);
  }
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  Input in(data, size);
  const auto batchSize = static_cast<std::int64_t>(in.range(1, 64));
  const std::size_t repeats = in.byte() < 200 ? 1 : in.range(2, 48);
  std::string content;
  for (std::size_t i = 0; i < repeats; ++i) {
    content += in.rest();
  }
  const std::string path = scratchDirectory() + "/revisions.txt";
  writeFile(path, content);

  const Whole all = readInBatches(path, 1 << 30, LastLine::TakeUnterminated);
  const Whole batched = readInBatches(path, batchSize, LastLine::TakeUnterminated);
  // A bad line fails the call that meets it, with the same line number
  // however the lines before it were batched.
  FUZZ_CHECK(batched.error == all.error);
  if (all.error.empty()) {
    FUZZ_CHECK(batched.revisions == all.revisions);
    FUZZ_CHECK_EQ(batched.offset, all.offset);
    FUZZ_CHECK_EQ(batched.linesRead, all.linesRead);
  }

  const std::size_t lastLf = content.rfind('\n');
  const std::int64_t terminated =
      lastLf == std::string::npos ? 0 : static_cast<std::int64_t>(lastLf) + 1;
  if (all.error.empty()) {
    // Everything consumed, every line counted.
    FUZZ_CHECK_EQ(all.offset, static_cast<std::int64_t>(content.size()));
    const auto lfs = static_cast<std::int64_t>(std::count(content.begin(), content.end(), '\n'));
    FUZZ_CHECK_EQ(all.linesRead,
                  lfs + (terminated < static_cast<std::int64_t>(content.size()) ? 1 : 0));
  }
  const Whole following = readInBatches(path, batchSize, LastLine::WaitForNewline);
  if (following.error.empty()) {
    FUZZ_CHECK_EQ(following.offset, terminated);
  }
  // A position at or past the end (a file truncated since) reads nothing.
  Result<RevisionBatch> past =
      readBatch(path, static_cast<std::int64_t>(content.size()) + in.byte(), 7, batchSize,
                LastLine::TakeUnterminated);
  FUZZ_CHECK(past.has_value() && past->revisions.empty() && past->endOfFile &&
             past->linesRead == 7);
  return 0;
}
