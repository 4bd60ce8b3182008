// The directory listing ("dirs" output) on arbitrary bytes, with the two
// prefixes the program uses: "//" for a local depot, //NAME/ for streams.
// Every directory kept becomes a client argument later, so none may begin
// with anything but the prefix; a stream listing then goes through the
// grouping, whose every spec lies under //NAME/.
//
// Input: the depot name, NUL, three bytes of depth, estimate and maximum,
// then the listing.

#include <string>

#include "client/contract.h"
#include "client/list_files.h"
#include "fuzz.h"
#include "paths/dirs.h"
#include "paths/stream_groups.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  fuzz::Input in(data, size);
  const std::string name(in.until('\0'));
  const std::string prefix = "//" + name + "/";
  const int depth = static_cast<int>(in.range(1, 4));
  const auto estimate = static_cast<std::int64_t>(in.byte()) * 1000;
  const auto maximum = static_cast<std::int64_t>(in.range(1, 255)) * 1000;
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

  const paths::DirListing streams = paths::parseDirs(output, prefix);
  Result<std::vector<std::string>> lines =
      paths::groupStreamPaths(name, streams.dirs, depth, estimate, maximum);
  if (!lines) {
    FUZZ_CHECK(lines.error().text().starts_with("stream directory \""));
    return 0;
  }
  // Each line reads back, as the discovery reads it, as specs under //NAME/,
  // blanks, quotes and bytes of any kind in the directories notwithstanding;
  // only a line of one spec is longer than the bound.
  std::size_t specs = 0;
  for (const std::string& line : *lines) {
    Result<std::vector<std::string>> job = lists::depotPathJob(line, 2);
    if (!job) {
      // Only a NUL in a listed directory, which no client could be given.
      FUZZ_CHECK(job.error().text().starts_with("discovery input line 2 contains a NUL byte: "));
      continue;
    }
    FUZZ_CHECK(!job->empty());
    for (const std::string& spec : *job) {
      FUZZ_CHECK(spec.starts_with(prefix) && spec.ends_with("/..."));
    }
    FUZZ_CHECK(line.size() <= paths::kMaxPackedLineBytes || job->size() == 1);
    specs += job->size();
  }
  FUZZ_CHECK(specs <= streams.dirs.size());
  FUZZ_CHECK(lines->size() <= streams.dirs.size());
  FUZZ_CHECK(streams.dirs.empty() == lines->empty());
  return 0;
}
