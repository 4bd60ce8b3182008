// The depot path list reader on arbitrary bytes: the line reader fed in
// chunks of any size gives the same lines as a plain split, a line over the
// limit fails with LineTooLong, every job handed to a scan consists of specs
// that begin with "//" and hold no NUL, a line without quoted fields reads as
// plain fields always did, and every job written back reads the same.
//
// Input: one byte choosing the chunk sizes, one byte of repeats (up to past
// the 4 MiB line limit), then the file's bytes.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/list_files.h"
#include "fuzz.h"
#include "util/line_reader.h"
#include "util/strings.h"
#include "util/text_encoding.h"

namespace corvane::fuzz {
namespace {

// The lines as the list-file rules define them, or nullopt when one is too long.
std::optional<std::vector<std::string_view>> referenceLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    const std::size_t withEnd = lf == std::string_view::npos ? line.size() + 1 : lf + 1;
    if (withEnd > LineReader::kLineBufferLimit) {
      return std::nullopt;
    }
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  return lines;
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  Input in(data, size);
  const std::uint8_t chunking = in.byte();
  const std::uint8_t r = in.byte();
  const std::size_t repeats = r < 220 ? 1 : r < 254 ? in.range(2, 64) : in.range(1000, 1100);
  std::string content;
  content.reserve(in.rest().size() * repeats);
  for (std::size_t i = 0; i < repeats; ++i) {
    content += in.rest();
  }

  // Chunks of 1 to 4096 bytes, varying with the position when chunking is
  // odd; a large file goes in pieces of at least 1 KiB to keep runs quick.
  const std::size_t least = content.size() > 65536 ? 1024 : 1;
  std::size_t at = 0;
  std::size_t calls = 0;
  LineReader reader([&](char* buffer, std::size_t n) -> Result<std::size_t> {
    std::size_t want = least + ((chunking & 1) ? (calls * 131 + chunking) % 4096 : chunking * 16);
    ++calls;
    want = std::min({want, n, content.size() - at});
    std::memcpy(buffer, content.data() + at, want);
    at += want;
    return want;
  });

  const std::optional<std::vector<std::string_view>> want = referenceLines(content);
  std::size_t i = 0;
  while (true) {
    Result<std::optional<std::string_view>> line = reader.next();
    if (!line) {
      FUZZ_CHECK(line.error().is(ErrorKind::LineTooLong));
      FUZZ_CHECK(!want.has_value());
      // The failure sticks.
      FUZZ_CHECK(!reader.next().has_value());
      break;
    }
    if (!*line) {
      FUZZ_CHECK(want.has_value());
      FUZZ_CHECK_EQ(i, want->size());
      break;
    }
    if (want) {
      FUZZ_CHECK(i < want->size());
      FUZZ_CHECK(**line == (*want)[i]);
    }
    ++i;
    if (content.size() > 65536) {
      continue;  // the field rules are the same on big files; keep runs quick
    }
    const auto number = static_cast<std::int64_t>(i);
    Result<std::vector<std::string>> job = lists::depotPathJob(**line, number);
    const std::string_view text = number == 1 ? withoutByteOrderMark(**line) : **line;
    const std::vector<std::string_view> fields = fieldsUnicode(text);
    const bool quoted = std::any_of(fields.begin(), fields.end(),
                                    [](std::string_view f) { return f.starts_with('"'); });
    const bool wide = number == 1 && utf16Problem(**line).has_value();
    if (!quoted && !wide && text.find('\0') == std::string_view::npos) {
      const bool allPaths = std::all_of(fields.begin(), fields.end(),
                                        [](std::string_view f) { return f.starts_with("//"); });
      FUZZ_CHECK_EQ(job.has_value(), allPaths);
      if (job) {
        FUZZ_CHECK(std::equal(job->begin(), job->end(), fields.begin(), fields.end()));
      }
    }
    if (!job) {
      FUZZ_CHECK(job.error().is(ErrorKind::Parse));
      continue;
    }
    for (const std::string& spec : *job) {
      FUZZ_CHECK(spec.starts_with("//"));
      FUZZ_CHECK(spec.find('\0') == std::string::npos);
    }
    std::string again = lists::depotPathLine(*job);
    FUZZ_CHECK(again.ends_with('\n'));
    again.pop_back();
    const Result<std::vector<std::string>> back = lists::depotPathJob(again, 2);
    FUZZ_CHECK(back.has_value() && *back == *job);
  }
  return 0;
}
