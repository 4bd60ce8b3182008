// The directory listing ("dirs" output) on arbitrary bytes, with the two
// prefixes the program uses: "//" for a local depot, //NAME/ for streams.
// Every directory kept becomes a client argument later, so none may begin
// with anything but the prefix.

#include <string>

#include "client/contract.h"
#include "fuzz.h"
#include "paths/dirs.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  fuzz::Input in(data, size);
  const std::string prefix = "//" + std::string(in.until('\0')) + "/";
  const std::string_view output = in.rest();
  for (const std::string_view p : {std::string_view("//"), std::string_view(prefix)}) {
    const paths::DirListing listing = paths::parseDirs(output, p);
    std::size_t lines = split(output, '\n').size();
    FUZZ_CHECK(listing.dirs.size() + listing.diagnostics.size() <= lines);
    for (const std::string& d : listing.dirs) {
      FUZZ_CHECK(d.starts_with(p));
      FUZZ_CHECK(d.find('\n') == std::string::npos);
      FUZZ_CHECK(trimUnicode(d) == d);
      FUZZ_CHECK(d.find(contract::kNoSuchFiles) == std::string::npos);
    }
    for (const std::string& d : listing.diagnostics) {
      FUZZ_CHECK(d.find(contract::kNoSuchFiles) != std::string::npos);
    }
  }
  return 0;
}
