/*
 * Reads the depot listing as a stream of records: a name or depot line closes the record in
 * progress and opens the next, and later type and depth lines fill it in. The type is tested only
 * at closing, since it arrives after the name. A bad depth fails the whole parse, so no partial
 * list is returned.
 */
#include "paths/depots.h"

#include <charconv>
#include <limits>
#include <optional>

#include "client/contract.h"
#include "util/format.h"
#include "util/strings.h"

namespace corvane::paths {
namespace {

// A decimal integer with an optional sign and nothing else around it.
std::optional<int> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would take a second sign after the first; insist on a digit.
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  // Wider than int because the sign is applied afterwards: "-2147483648" is first read as
  // 2147483648, which int cannot hold.
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first non-digit, so "12a" is caught only by comparing end.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (negative) {
    value = -value;
  }
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// Resets current even when the record is dropped, so a type or depth never carries over to the
// next depot. Before the first name this keeps nothing.
void close(Depot& current, std::vector<Depot>& out) {
  if (!current.name.empty() && (current.typeName == "local" || current.typeName == "stream")) {
    out.push_back(std::move(current));
  }
  current = Depot{};
}

}  // namespace

Result<std::vector<Depot>> parseDepots(std::string_view output) {
  std::vector<Depot> out;
  Depot current;
  for (std::string_view line : split(output, '\n')) {
    const std::vector<std::string_view> fields = fieldsUnicode(line);
    if (fields.size() < 3 || fields[0] != "...") {
      continue;
    }
    const std::string key = toLowerAscii(fields[1]);
    const std::string value =
        join(std::vector<std::string_view>(fields.begin() + 2, fields.end()), " ");
    if (key == "name" || key == "depot") {
      close(current, out);
      current.name = value;
    } else if (key == "type") {
      current.typeName = toLowerAscii(value);
    } else if (key == "depth" || key == "streamdepth") {
      // The depot's own spec writes the depth in the form //NAME/N.
      std::string_view number = value;
      // For depot main, "//main/2" becomes "2", while "//other/2" keeps its slashes and fails as a
      // number.
      const std::string ownForm = "//" + current.name + "/";
      if (!current.name.empty() && number.starts_with(ownForm)) {
        number.remove_prefix(ownForm.size());
      }
      const std::optional<int> depth = parseDecimal(number);
      if (!depth || *depth <= 0 || *depth > kMaxStreamDepth) {
        return fail(
            errorf(ErrorKind::Parse, "invalid stream depth %q for depot %q", value, current.name));
      }
      current.streamDepth = *depth;
    }
  }
  // No name line follows the last record, so it is closed here.
  close(current, out);
  return out;
}

Result<std::vector<Depot>> localOrStreamDepots(const Client& client, const Cancel& cancel) {
  RunResult r = client.run(cancel, contract::depots());
  if (!r.status) {
    return fail(std::move(r.status).error());
  }
  return parseDepots(r.output);
}

}  // namespace corvane::paths
