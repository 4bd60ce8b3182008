// The depot listing ("-ztag depots" output) on arbitrary bytes.

#include <string>

#include "fuzz.h"
#include "paths/depots.h"
#include "paths/dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  Result<std::vector<paths::Depot>> depots = paths::parseDepots(output);
  if (!depots) {
    FUZZ_CHECK(depots.error().is(ErrorKind::Parse));
    FUZZ_CHECK(depots.error().text().starts_with("invalid stream depth \""));
    return 0;
  }
  for (const paths::Depot& d : *depots) {
    // A name may hold blanks (the value is every field after the key); the
    // discovery refuses the pieces of such a path spec that do not begin with "//".
    FUZZ_CHECK(!d.name.empty());
    FUZZ_CHECK(d.typeName == "local" || d.typeName == "stream");
    // The stream listing's pattern must fit a command line.
    FUZZ_CHECK(d.streamDepth >= 0 && d.streamDepth <= paths::kMaxStreamDepth);
    FUZZ_CHECK(paths::streamLevels(d.streamDepth).size() < 32 * 1024);
    FUZZ_CHECK(d.name.find('\n') == std::string::npos);
  }
  return 0;
}
