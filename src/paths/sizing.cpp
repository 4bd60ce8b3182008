/*
 * Runs the client's sizes command on a path under a time limit and reports the outcome as a yes or
 * no, a tagged result or a plain count. The sizing calls go through runSizing, which records
 * whether the deadline ended the command. Where a count is wanted, parseFileCount reads it from
 * the text countedText selects, and filesWithinTimeout turns outcomes without a count into errors.
 */
#include "paths/sizing.h"

#include <charconv>
#include <string>

#include "client/contract.h"
#include "client/patterns.h"
#include "util/format.h"

namespace corvane::paths {
namespace {

struct Sizing {
  RunResult result;
  bool timedOut = false;
};

// The derived handle, and with it its timer, is released on return.
Sizing runSizing(const Client& client, const Cancel& cancel, std::string_view path,
                 Duration limit) {
  const Cancel limited = cancel.withTimeout(limit);
  Sizing s{client.run(limited, contract::sizes(path))};
  // Needs both a failure and a passed deadline, so a command that succeeds just as the limit
  // expires keeps its result.
  s.timedOut = !s.result.status && limited.deadlinePassed();
  return s;
}

}  // namespace

std::string_view countedText(std::string_view output, std::string_view path) {
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t lf = output.find('\n', start);
    const std::string_view line =
        output.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // An empty path would match the first line, whatever it held. With path "//d/2 files/..." the
    // line "//d/2 files/... 7 files 90 bytes" yields " 7 files 90 bytes".
    if (!path.empty() && line.starts_with(path)) {
      return line.substr(path.size());
    }
    // Must stop here: npos + 1 wraps to 0, and the scan would start over without end.
    if (lf == std::string_view::npos) {
      break;
    }
    start = lf + 1;
  }
  return output;
}

Result<std::optional<std::int64_t>> parseFileCount(std::string_view output, std::string_view path) {
  const std::optional<std::string_view> match = patterns::fileCount(countedText(output, path));
  if (!match) {
    return std::optional<std::int64_t>{};
  }
  // from_chars stops at a comma, so "1,234" has to become "1234" first.
  std::string digits;
  digits.reserve(match->size());
  for (char c : *match) {
    if (c != ',') {
      digits += c;
    }
  }
  std::int64_t count = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // 9223372036854775808, one above the largest int64_t, sets ec and fails here.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    const Error parser(ErrorKind::Parse,
                       format("number %q is out of range for a 64-bit integer", digits));
    return fail(errorf(ErrorKind::Parse, "parse dv sizes file count for %q: %w", path, parser));
  }
  return std::optional<std::int64_t>{count};
}

Result<bool> sizesWithinTimeout(const Client& client, const Cancel& cancel, std::string_view path,
                                Duration limit) {
  Sizing s = runSizing(client, cancel, path, limit);
  if (s.result.status) {
    return true;
  }
  if (s.timedOut) {
    return false;
  }
  return fail(std::move(s.result.status).error());
}

Result<FileSizing> countFilesWithinTimeout(const Client& client, const Cancel& cancel,
                                           std::string_view path, Duration limit) {
  Sizing s = runSizing(client, cancel, path, limit);
  // Tested before the status, since a timeout is also a failed status and would otherwise be
  // returned as an error.
  if (s.timedOut) {
    return FileSizing{.outcome = FileSizing::Outcome::TimedOut};
  }
  if (!s.result.status) {
    return fail(std::move(s.result.status).error());
  }
  const std::optional<std::int64_t> count = TRY(parseFileCount(s.result.output, path));
  if (!count) {
    // Searched for after the count was not found, so a count wins when the output holds both.
    const bool none = s.result.output.find(contract::kNoSuchFiles) != std::string::npos;
    return FileSizing{.outcome =
                          none ? FileSizing::Outcome::NoSuchFiles : FileSizing::Outcome::NoCount};
  }
  return FileSizing{.outcome = FileSizing::Outcome::Counted, .files = *count};
}

Result<std::int64_t> filesWithinTimeout(const Client& client, const Cancel& cancel,
                                        std::string_view path, Duration limit) {
  const FileSizing s = TRY(countFilesWithinTimeout(client, cancel, path, limit));
  switch (s.outcome) {
    case FileSizing::Outcome::TimedOut:
      return fail(errorf(ErrorKind::DeadlinePassed, "dv sizes timed out for %q", path));
    case FileSizing::Outcome::NoCount:
    case FileSizing::Outcome::NoSuchFiles:
      return fail(
          errorf(ErrorKind::Parse, "could not parse file count from dv sizes output for %q", path));
    case FileSizing::Outcome::Counted:
      break;
  }
  return s.files;
}

}  // namespace corvane::paths
