// The file count of a sizing ("sizes -sh" output) on arbitrary bytes: read
// after the sized path on the first line that begins with it, else anywhere.

#include <charconv>
#include <string>

#include "client/patterns.h"
#include "fuzz.h"
#include "paths/sizing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  Result<std::optional<std::int64_t>> count = paths::parseFileCount(output, "//d/...");
  const std::string_view counted = paths::countedText(output, "//d/...");
  // The text read is the whole output, or the rest of one line after the path.
  FUZZ_CHECK(counted.data() == output.data() ||
             (counted.data() >= output.data() + 7 && counted.find('\n') == std::string_view::npos &&
              std::string_view(counted.data() - 7, 7) == "//d/..."));
  const std::optional<std::string_view> match = patterns::fileCount(counted);
  if (!count) {
    // Only a number too large for 64 bits fails; the message names the path.
    FUZZ_CHECK(match.has_value());
    FUZZ_CHECK(count.error().is(ErrorKind::Parse));
    FUZZ_CHECK(count.error().text().starts_with("parse dv sizes file count for \"//d/...\": "));
    return 0;
  }
  FUZZ_CHECK_EQ(count->has_value(), match.has_value());
  if (*count) {
    FUZZ_CHECK(**count >= 0);
    std::string digits;
    for (const char c : *match) {
      if (c != ',') {
        digits += c;
      }
    }
    // The same number as the digits read without their commas.
    std::string shown = std::to_string(**count);
    const std::size_t nonZero = digits.find_first_not_of('0');
    digits = nonZero == std::string::npos ? "0" : digits.substr(nonZero);
    FUZZ_CHECK(shown == digits);
  }
  return 0;
}
