// The checkpoint decoder on arbitrary text, and the encoder's round trip:
// whatever decodes must encode, and decode again to the same record.

#include <string>

#include "fuzz.h"
#include "seed/checkpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Checkpoint> decoded = decodeCheckpoint(text);
  if (!decoded) {
    FUZZ_CHECK(decoded.error().is(ErrorKind::Parse));
    FUZZ_CHECK(!decoded.error().text().empty());
    return 0;
  }
  Result<std::string> encoded = encodeCheckpoint(*decoded);
  if (!encoded) {
    // Only a time outside the years 0 to 9999 cannot be written.
    FUZZ_CHECK(decoded->UpdatedAt.unixSeconds < -62167219200 ||
               decoded->CompletedAt.unixSeconds < -62167219200 ||
               decoded->UpdatedAt.unixSeconds > 253402300799 ||
               decoded->CompletedAt.unixSeconds > 253402300799);
    return 0;
  }
  FUZZ_CHECK(encoded->ends_with("}\n"));
  Result<Checkpoint> again = decodeCheckpoint(*encoded);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *decoded);
  Result<std::string> reencoded = encodeCheckpoint(*again);
  FUZZ_CHECK(reencoded.has_value() && *reencoded == *encoded);
  return 0;
}
