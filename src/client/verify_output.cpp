#include "client/verify_output.h"

#include <algorithm>

#include "client/contract.h"
#include "client/patterns.h"
#include "util/strings.h"

namespace corvane::verify {

namespace {

// Takes the run of bytes at the front of text that `keep` accepts; false when
// there is none.
template <typename Keep>
bool takeRun(std::string_view& text, Keep keep) {
  std::size_t n = 0;
  while (n < text.size() && keep(static_cast<unsigned char>(text[n]))) {
    ++n;
  }
  text.remove_prefix(n);
  return n > 0;
}

bool take(std::string_view& text, std::string_view word) {
  if (!text.starts_with(word)) {
    return false;
  }
  text.remove_prefix(word.size());
  return true;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// "//PATH#REV - ACTION change CHANGE (TYPE) DIGEST" and nothing after it: the
// line of a revision whose archive verified fine. The client prints it beside
// its problem reports; a line that only begins like it may be anything, so
// nothing but this exact form counts. The path is as a report's: no '#', no
// control character, no second "//".
bool verifiedFine(std::string_view text) {
  const std::size_t hash = text.find('#');
  if (!text.starts_with("//") || hash == std::string_view::npos || hash == 2) {
    return false;
  }
  const std::string_view path = text.substr(2, hash - 2);
  if (path.front() == '/' || path.find("//") != std::string_view::npos ||
      std::any_of(path.begin(), path.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return false;
  }
  text.remove_prefix(hash + 1);
  constexpr std::size_t kDigest = 32;
  return takeRun(text, isDigit) && take(text, " - ") &&
         takeRun(text, [](unsigned char c) { return (c >= 'a' && c <= 'z') || c == '/'; }) &&
         take(text, " change ") && takeRun(text, isDigit) && take(text, " (") &&
         takeRun(text,
                 [](unsigned char c) {
                   return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          c == '+';
                 }) &&
         take(text, ") ") && text.size() == kDigest &&
         std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return isDigit(c) || (c >= 'A' && c <= 'F'); });
}

}  // namespace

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
  if (verifiedFine(text)) {
    return {.kind = LineKind::Verified, .revision = {}};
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
