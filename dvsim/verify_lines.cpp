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
  p = put(p, f.archive == Archive::Deleted ? "delete" : f.rev == 1 ? "add" : "edit");
  p = put(p, " change ");
  p = putNumber(p, changeOf(f.index));
  p = put(p, " (");
  p = put(p, fileType(f.path));
  return put(p, ")");
}

// 32 upper-case hex digits, the same for a revision on every run: two rounds
// of splitmix64 over its index stand in for the digest of its content.
char* digest(char* p, std::uint64_t index) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::uint64_t state = index * 2 + 0x5DEECE66DULL;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (int i = 15; i >= 0; --i) {
      p[i] = kHex[z & 15];
      z >>= 4;
    }
    p += 16;
  }
  return p;
}

}  // namespace

char* writeReport(char* p, const Found& f, VerifyForm form) {
  p = start(p, f);
  if (form != VerifyForm::Short) {
    p = detail(p, f);
    *p++ = ' ';
  }
  if (form == VerifyForm::Digest) {
    p = digest(p, f.index);
    *p++ = ' ';
  }
  return put(p, f.archive == Archive::Bad ? "BAD!" : "MISSING!");
}

char* writeFine(char* p, const Found& f, std::uint32_t size, VerifyForm form) {
  p = detail(start(p, f), f);
  if (f.archive == Archive::Deleted) {
    return p;
  }
  *p++ = ' ';
  if (form == VerifyForm::Digest) {
    return digest(p, f.index);
  }
  p = putNumber(p, size);
  return put(p, " bytes");
}

std::string reportText(const Found& f, VerifyForm form, std::string_view suffix) {
  std::string out(lineRoom(f), '\0');
  char* end = writeReport(out.data(), f, form);
  out.resize(static_cast<std::size_t>(end - out.data()));
  out += suffix;
  return out;
}

}  // namespace dvsim
