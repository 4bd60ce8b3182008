// The pull-queue status ("pull -lsh" output) on arbitrary bytes: a status is
// read exactly when the pattern finds one, its counts are the digits of the
// match, and only counts beyond 64 bits fail once a line was found. The same
// bytes as a failed run's output are a refusal of -h only when they hold a
// usage line and -h; as a successful run's, never.

#include <charconv>
#include <string>

#include "client/patterns.h"
#include "fuzz.h"
#include "seed/throttle.h"

namespace {

// The value of a digit run, or nullopt when it does not fit 64 bits.
std::optional<std::int64_t> digitsValue(std::string_view digits) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  RunExit run;
  run.result.output = std::string(output);
  run.result.status = fail(ErrorKind::Process, "dv pull -lsh: exit status 1");
  run.exit = platform::ExitInfo{platform::ExitInfo::How::Exited, 1, false};
  if (refusesHumanSizes(run)) {
    FUZZ_CHECK(output.find("sage:") != std::string_view::npos);
    FUZZ_CHECK(output.find("-h") != std::string_view::npos);
  }
  run.result.status = ok();
  run.exit->code = 0;
  FUZZ_CHECK(!refusesHumanSizes(run));

  const Result<QueueStatus> status = parseQueueStatus(output);
  const std::optional<patterns::QueueStatusMatch> match = patterns::queueStatus(output);
  if (!match) {
    FUZZ_CHECK(!status.has_value());
    FUZZ_CHECK(status.error().is(ErrorKind::Parse));
    FUZZ_CHECK(status.error().text().starts_with("could not parse dv pull -lsh output: \""));
    return 0;
  }
  const std::optional<std::int64_t> active = digitsValue(match->active);
  const std::optional<std::int64_t> total = digitsValue(match->total);
  if (!active || !total) {
    FUZZ_CHECK(!status.has_value());
    FUZZ_CHECK_EQ(status.error().text(),
                  std::string("invalid transfer counts in dv pull -lsh output"));
    return 0;
  }
  FUZZ_CHECK(status.has_value());
  FUZZ_CHECK_EQ(status->active, *active);
  FUZZ_CHECK_EQ(status->total, *total);
  FUZZ_CHECK(status->activeBytes == match->activeBytes);
  FUZZ_CHECK(status->totalBytes == match->totalBytes);
  FUZZ_CHECK(!status->activeBytes.empty() && !status->totalBytes.empty());
  return 0;
}
