// Verify reports on arbitrary bytes. Read line by line as the scan reads a
// client's stream, every revision taken has the revision list form (so the
// seed phase's batch file holds nothing a client could read as an option).
// Read whole as the batch submit reads its command's output, the transfers
// counted are the lines that name MISSING or BAD. The verdict on an exit
// status of 1 is the same whichever way the output was read.

#include <cstring>
#include <string>

#include "client/patterns.h"
#include "client/verify_output.h"
#include "fuzz.h"
#include "seed/batch_submit.h"
#include "util/line_reader.h"
#include "util/strings.h"

namespace corvane::fuzz {
namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "//", then characters none of which is '#' or ASCII white space other than
// the blank, with no second "//", then '#' and digits.
bool isRevisionLine(std::string_view r) {
  if (!r.starts_with("//") || r.size() < 5) {
    return false;
  }
  const std::size_t hash = r.find('#');
  if (hash == std::string_view::npos || hash < 3 || hash + 1 >= r.size()) {
    return false;
  }
  if (r.substr(0, hash).find("//", 1) != std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 2; i < hash; ++i) {
    if (r[i] == '\t' || r[i] == '\n' || r[i] == '\f' || r[i] == '\r') {
      return false;
    }
  }
  for (std::size_t i = hash + 1; i < r.size(); ++i) {
    if (!isAsciiDigit(r[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0;
  LineReader reader([&](char* buffer, std::size_t n) -> Result<std::size_t> {
    const std::size_t k = std::min(n, output.size() - at);
    std::memcpy(buffer, output.data() + at, k);
    at += k;
    return k;
  });
  std::int64_t transfers = 0;
  verify::OutputTally whole;
  for (const std::string_view l : split(output, '\n')) {
    transfers +=
        l.find("MISSING") != std::string_view::npos || l.find("BAD") != std::string_view::npos;
    (void)whole.add(l);
  }
  FUZZ_CHECK_EQ(countTransfers(output), transfers);
  verify::OutputTally streamed;

  while (true) {
    Result<std::optional<std::string_view>> line = reader.next();
    FUZZ_CHECK(line.has_value());
    if (!*line) {
      break;
    }
    const std::string_view text = **line;
    const verify::Line kind = streamed.add(text);
    FUZZ_CHECK((kind.kind == verify::LineKind::Report) ==
               patterns::missingRevision(text).has_value());
    if (const std::optional<std::string_view> revision = patterns::missingRevision(text)) {
      FUZZ_CHECK(isRevisionLine(*revision));
      // The revision is part of the line and is followed by the report word.
      FUZZ_CHECK(revision->data() >= text.data() &&
                 revision->data() + revision->size() <= text.data() + text.size());
    }
  }
  // Split at LF a line keeps its CR, and a last line of only a CR is one more
  // (blank) line; neither changes a count.
  FUZZ_CHECK_EQ(whole.reports(), streamed.reports());
  FUZZ_CHECK_EQ(whole.others(), streamed.others());
  FUZZ_CHECK_EQ(whole.firstOther(), streamed.firstOther());
  FUZZ_CHECK_EQ(whole.statusOneSucceeds(), streamed.statusOneSucceeds());
  return 0;
}
