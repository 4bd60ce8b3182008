/*
 * Builds the progress texts from snapshots of figures, with no clock or state of its own. Small
 * helpers format times, counts, rates and shares, and the status and summary functions join their
 * results. Summaries start with the phase's name and a colon, where the display inserts its
 * outcome word. fitToWidth works apart from these, on any finished text.
 */
#include "cmd/progress_text.h"

#include <cstdio>

#include "util/utf8.h"

namespace corvane::cmd {

namespace {

// Whole seconds: a status changes once a second, not with every nanosecond.
std::string seconds(Duration d) {
  return formatDuration(std::chrono::duration_cast<std::chrono::seconds>(d));
}

// A summary's time: to the millisecond under a second, to a tenth under a
// minute, else whole seconds.
std::string took(Duration d) {
  // 12.3456s rounds to 12346ms, and the integer division then drops it to 12300ms. 0.9996s is
  // still under a second here but rounds up to a full one.
  if (d < std::chrono::seconds(1)) {
    return formatDuration(std::chrono::round<std::chrono::milliseconds>(d));
  }
  if (d < std::chrono::minutes(1)) {
    return formatDuration(std::chrono::round<std::chrono::milliseconds>(d) / 100 * 100);
  }
  return seconds(d);
}

// "1 split", "2 splits".
std::string count(std::int64_t n, std::string_view one, std::string_view many) {
  return groupDigits(n) + " " + std::string(n == 1 ? one : many);
}

double inSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Figures per second: whole numbers from 100 on, one decimal below.
std::string rate(std::int64_t count, Duration elapsed) {
  const double s = inSeconds(elapsed);
  // Avoids a division by zero when a phase ends in the instant its time began.
  if (s <= 0) {
    return "0";
  }
  const double r = static_cast<double>(count) / s;
  // The limit is tested before rounding, so 99.96 prints as "100.0", while 100.4 prints as "100".
  if (r >= 100) {
    return groupDigits(static_cast<std::int64_t>(r + 0.5));
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", r);
  return text;
}

// The time left if the rest goes at the pace of the part done.
std::string estimate(double doneShare, Duration elapsed) {
  const Duration left = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(inSeconds(elapsed) * (1 - doneShare) / doneShare));
  return left < std::chrono::seconds(1) ? "<1s" : seconds(left);
}

// An empty input gives 0.0% instead of a division by zero.
std::string percent(std::int64_t part, std::int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

// Terminals give these two columns (East Asian wide and emoji ranges).
bool wide(char32_t r) {
  return (r >= 0x1100 && r <= 0x115F) || (r >= 0x2E80 && r <= 0xA4CF && r != 0x303F) ||
         (r >= 0xAC00 && r <= 0xD7A3) || (r >= 0xF900 && r <= 0xFAFF) ||
         (r >= 0xFE30 && r <= 0xFE4F) || (r >= 0xFF00 && r <= 0xFF60) ||
         (r >= 0xFFE0 && r <= 0xFFE6) || (r >= 0x1F300 && r <= 0x1F64F) ||
         (r >= 0x1F900 && r <= 0x1F9FF) || (r >= 0x20000 && r <= 0x3FFFD);
}

}  // namespace

std::string groupDigits(std::int64_t n) {
  std::string digits = std::to_string(n);
  const std::size_t start = digits.front() == '-' ? 1 : 0;
  // Works from the right, so positions still to be visited do not shift: "-1234567" becomes
  // "-1234,567", then "-1,234,567". Starting after the sign keeps "-123" from becoming "-,123".
  for (std::size_t i = digits.size(); i > start + 3; i -= 3) {
    digits.insert(i - 3, 1, ',');
  }
  return digits;
}

std::string pathsStatus(const paths::PathsFigures& f, Duration elapsed) {
  return "paths: " + groupDigits(f.depotsDone) + "/" + groupDigits(f.depots) + " depots, " +
         count(f.sizings, "sizing", "sizings") + " running, " + count(f.specs, "spec", "specs") +
         ", " + count(f.splits, "split", "splits") + ", " + seconds(elapsed);
}

std::string pathsSummary(const paths::PathsFigures& f, Duration elapsed, bool withRate) {
  std::string text = "paths: " + groupDigits(f.depotsDone) + "/" + groupDigits(f.depots) +
                     " depots, " + count(f.specs, "spec", "specs") + ", " +
                     count(f.splits, "split", "splits") + " in " + took(elapsed);
  if (withRate) {
    text += ", " + rate(f.specs, elapsed) + " specs/s";
  }
  return text;
}

std::string discoverStatus(const DiscoverFigures& f, Duration elapsed, SteadyTime now) {
  std::int64_t busy = 0;
  const RunningScan* longest = nullptr;
  for (const RunningScan& scan : f.workers) {
    // A worker without specs is idle: it counts in the total but not as busy, and its start time
    // is ignored.
    if (scan.specs == 0) {
      continue;
    }
    ++busy;
    // The earliest start is the longest-running scan; on a tie the first worker stays.
    if (longest == nullptr || scan.since < longest->since) {
      longest = &scan;
    }
  }
  std::string text = "discover: " + groupDigits(f.linesDone) + "/" + groupDigits(f.lines) +
                     " lines, " + count(f.found, "revision", "revisions") + ", " +
                     groupDigits(busy) + "/" +
                     groupDigits(static_cast<std::int64_t>(f.workers.size())) + " busy";
  if (longest != nullptr) {
    text += ", longest " + seconds(now - longest->since) + " " + longest->spec;
    // Only one spec is named, so a scan of three ends in "(+2)".
    if (longest->specs > 1) {
      text += " (+" + groupDigits(longest->specs - 1) + ")";
    }
  }
  text += ", " + seconds(elapsed);
  // No estimate before the first line, where the share would be zero, nor after the last, where
  // nothing is left.
  if (f.linesDone > 0 && f.linesDone < f.lines) {
    text += ", ETA " +
            estimate(static_cast<double>(f.linesDone) / static_cast<double>(f.lines), elapsed);
  }
  return text;
}

std::string discoverSummary(const DiscoverFigures& f, Duration elapsed, bool withRate) {
  std::string text = "discover: " + groupDigits(f.linesDone) + "/" + groupDigits(f.lines) +
                     " lines, " + count(f.found, "revision", "revisions") + " in " + took(elapsed);
  if (withRate) {
    text += ", " + rate(f.linesDone, elapsed) + " lines/s";
  }
  return text;
}

std::string seedStatus(const SeedFigures& f, Duration elapsed) {
  std::string text = "seed";
  if (f.dryRun || f.follow) {
    text += f.dryRun && f.follow ? " (dry run, following)"
            : f.dryRun           ? " (dry run)"
                                 : " (following)";
  }
  text += ": ";
  text += count(f.processed, "revision", "revisions") + " (" + percent(f.offset, f.inputBytes) +
          "), " + count(f.batches, "batch", "batches") + ", " +
          count(f.transfers, "transfer", "transfers") + " queued";
  if (f.stage == SeedFigures::Stage::WaitingForQueue) {
    text += ", waiting: " + groupDigits(f.queueTotal) + " queued > " + groupDigits(f.threshold);
  } else if (f.stage == SeedFigures::Stage::WaitingForInput) {
    text += ", waiting for more input";
  }
  // Work from before this run is left out of the rate: starting at 100,000 and reaching 140,000 in
  // 20s gives 2,000/s. The count and percentage above still cover the whole input.
  text += ", " + rate(f.processed - f.startProcessed, elapsed) + "/s, " + seconds(elapsed);
  // The share of the bytes left that this run has read so far.
  const std::int64_t read = f.offset - f.startOffset;
  const std::int64_t toRead = f.inputBytes - f.startOffset;
  // Starting at byte 400 of 1000 and now at 700, the run has read 300 of its 600, so the time left
  // equals the time spent. Following has no fixed end to estimate.
  if (!f.follow && read > 0 && read < toRead) {
    text += ", ETA " + estimate(static_cast<double>(read) / static_cast<double>(toRead), elapsed);
  }
  return text;
}

// Leaves out the mode and any waiting, which only the live line shows.
std::string seedSummary(const SeedFigures& f, Duration elapsed, bool withRate) {
  std::string text = "seed: " + count(f.processed, "revision", "revisions") + " (" +
                     percent(f.offset, f.inputBytes) + "), " +
                     count(f.batches, "batch", "batches") + ", " +
                     count(f.transfers, "transfer", "transfers") + " queued in " + took(elapsed);
  if (withRate) {
    text += ", " + rate(f.processed - f.startProcessed, elapsed) + " revisions/s";
  }
  return text;
}

std::string fitToWidth(std::string_view text, int columns) {
  std::string out;
  out.reserve(text.size());
  int used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    // Replaced before measuring, so a bad byte counts one column, and an escape or newline cannot
    // move the cursor.
    const char32_t r =
        !d.valid || d.rune < 0x20 || (d.rune >= 0x7F && d.rune < 0xA0) ? U'?' : d.rune;
    const int width = wide(r) ? 2 : 1;
    // With 10 columns and 8 used, a wide character would need 10 of the 9 allowed, so the text
    // stops at 8. A single column leaves room for nothing.
    if (columns > 0 && used + width > columns - 1) {
      break;
    }
    utf8::append(out, r);
    used += width;
    i += d.size;
  }
  return out;
}

}  // namespace corvane::cmd
