// The discovery journal's reader on arbitrary bytes: it stops at the first
// record that is cut short or fails its check, never reads past what it was
// given, and whatever it took as recorded lines adds up.

#include <algorithm>
#include <memory>
#include <string>

#include "discover/journal_format.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  using namespace corvane::discover::journal;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto at = std::make_shared<std::size_t>(0);
  FrameReader reader([&bytes, at](char* buffer, std::size_t n) -> Result<std::size_t> {
    // Reads of an odd size, so that frames straddle them.
    const std::size_t got = std::min({n, bytes.size() - *at, std::size_t{4093}});
    bytes.copy(buffer, got, *at);
    *at += got;
    return got;
  });
  Contents contents;
  bool refused = false;
  for (;;) {
    Result<std::optional<Frame>> frame = reader.next();
    FUZZ_CHECK(frame.has_value());
    if (!*frame) {
      break;
    }
    if (Status added = contents.add(**frame); !added) {
      FUZZ_CHECK(added.error().is(ErrorKind::Parse));
      refused = true;
      break;
    }
  }
  FUZZ_CHECK(reader.consumed() <= static_cast<std::int64_t>(bytes.size()));
  if (!refused && reader.stop() == Stop::End) {
    FUZZ_CHECK(reader.consumed() == static_cast<std::int64_t>(bytes.size()));
  }
  contents.finish();
  std::int64_t sum = 0;
  std::int64_t previous = 0;
  for (const RecordedLine& r : contents.recorded()) {
    FUZZ_CHECK(r.line > previous && r.count >= 0 && r.run <= contents.run());
    FUZZ_CHECK(contents.find(r.line) == &r);
    previous = r.line;
    sum += r.count;
  }
  FUZZ_CHECK(sum == contents.revisions());
  return 0;
}
