#include "client/verify_output.h"

#include "client/contract.h"
#include "client/patterns.h"
#include "util/strings.h"

namespace corvane::verify {

Line classifyLine(std::string_view line) {
  if (const std::optional<std::string_view> revision = patterns::missingRevision(line)) {
    return {.kind = LineKind::Report, .revision = *revision};
  }
  const std::string_view text = trimUnicode(line);
  if (text.empty()) {
    return {.kind = LineKind::Blank, .revision = {}};
  }
  if (text.ends_with(contract::kNoSuchFiles)) {
    return {.kind = LineKind::Harmless, .revision = {}};
  }
  return {.kind = LineKind::Other, .revision = {}};
}

Line OutputTally::add(std::string_view line) {
  const Line l = classifyLine(line);
  if (l.kind == LineKind::Report) {
    ++reports_;
  } else if (l.kind == LineKind::Other) {
    if (others_ == 0) {
      firstOther_.assign(trimUnicode(line).substr(0, kFirstOtherLimit));
    }
    ++others_;
  }
  return l;
}

void OutputTally::merge(const OutputTally& other) {
  if (others_ == 0) {
    firstOther_ = other.firstOther_;
  }
  reports_ += other.reports_;
  others_ += other.others_;
}

void warnHarmless(Logger* logger, std::string_view line) {
  if (logger != nullptr) {
    logger->warnf("Ignoring dv verify diagnostic: %s", trimUnicode(line));
  }
}

void warnUnrecognised(Logger* logger, const std::vector<std::string>& args,
                      const OutputTally& tally) {
  if (logger != nullptr && tally.others() > 0) {
    logger->warnf("dv %s succeeded but printed %d unrecognised lines; the first: %s",
                  join(args, " "), tally.others(), tally.firstOther());
  }
}

}  // namespace corvane::verify
