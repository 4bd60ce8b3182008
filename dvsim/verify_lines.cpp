#include "dvsim/verify_lines.h"

#include <charconv>
#include <cstring>

namespace dvsim {

namespace {

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

char* putNumber(char* p, std::uint64_t n) { return std::to_chars(p, p + 24, n).ptr; }

std::string_view fileType(std::string_view path) {
  static constexpr std::string_view kText[] = {".c", ".h", ".cpp", ".txt", ".md", ".xml", ".py", ".java"};
  for (const auto ext : kText) {
    if (path.ends_with(ext)) {
      return "text";
    }
  }
  return "binary";
}

char* start(char* p, const Found& f) {
  p = put(p, f.path);
  *p++ = '#';
  p = putNumber(p, f.rev);
  return put(p, " - ");
}

// "edit change 1234 (text)": the action, the change that made the revision, its type.
char* detail(char* p, const Found& f) {
  p = put(p, f.rev == 1 ? "add" : "edit");
  p = put(p, " change ");
  p = putNumber(p, 1000 + f.index);
  p = put(p, " (");
  p = put(p, fileType(f.path));
  return put(p, ")");
}

}  // namespace

char* writeReport(char* p, const Found& f, bool longForm) {
  p = start(p, f);
  if (longForm) {
    p = detail(p, f);
    *p++ = ' ';
  }
  return put(p, f.archive == Archive::Bad ? "BAD!" : "MISSING!");
}

char* writeFine(char* p, const Found& f, std::uint32_t size) {
  p = detail(start(p, f), f);
  *p++ = ' ';
  p = putNumber(p, size);
  return put(p, " bytes");
}

std::string reportText(const Found& f, bool longForm, std::string_view suffix) {
  std::string out(lineRoom(f), '\0');
  char* end = writeReport(out.data(), f, longForm);
  out.resize(static_cast<std::size_t>(end - out.data()));
  out += suffix;
  return out;
}

}  // namespace dvsim
