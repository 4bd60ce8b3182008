/*
 * Converts between list file lines and their entries, without any shared state.
 */
#include "discover/list_files.h"

#include "util/format.h"
#include "util/strings.h"

namespace corvane::discover {

// One bad field refuses the whole line. Two specs parted by a tab come back parted by one blank.
Result<std::optional<std::string>> depotPathJob(std::string_view line) {
  const std::vector<std::string_view> fields = fieldsUnicode(line);
  if (fields.empty()) {
    return std::optional<std::string>();
  }
  for (std::string_view field : fields) {
    if (!field.starts_with("//")) {
      return fail(errorf(ErrorKind::Parse, "discovery input contains an invalid depot path: %q", field));
    }
  }
  return std::optional<std::string>(join(fields, " "));
}

// The entry must hold no LF, or it would read back as two lines.
std::string depotPathLine(std::string_view entry) {
  std::string line;
  line.reserve(entry.size() + 1);
  line += entry;
  line += '\n';
  return line;
}

std::string revisionLine(std::string_view revision) {
  std::string line;
  line.reserve(revision.size() + 1);
  line += revision;
  line += '\n';
  return line;
}

}  // namespace corvane::discover
