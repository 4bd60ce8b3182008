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

// The last eight bytes of a path as one number (little-endian), so the
// extensions below are told apart by a shift and a compare each instead of a
// search: a verify of a large depot asks this once per report.
struct Extension {
  std::uint64_t key;  // the extension's bytes, last byte highest
  unsigned bytes;
};

constexpr Extension extension(std::string_view s) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * (8 - s.size() + i));
  }
  return {v, static_cast<unsigned>(s.size())};
}

std::string_view fileType(std::string_view path) {
  static constexpr Extension kText[] = {extension(".c"),   extension(".h"),   extension(".cpp"),
                                        extension(".txt"), extension(".md"),  extension(".xml"),
                                        extension(".py"),  extension(".java")};
  std::uint64_t tail = 0;
  if (path.size() >= 8) {
    std::memcpy(&tail, path.data() + path.size() - 8, 8);
  } else {
    tail = extension(path).key;
  }
  for (const Extension& e : kText) {
    if (tail >> (8 * (8 - e.bytes)) == e.key >> (8 * (8 - e.bytes))) {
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
// A verify of a large depot writes one per report, so each byte becomes its
// two digits by one table look-up.
struct HexPairs {
  char pairs[512];
  constexpr HexPairs() : pairs() {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      pairs[2 * b] = kHex[b >> 4];
      pairs[2 * b + 1] = kHex[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

char* digest(char* p, std::uint64_t index) {
  std::uint64_t state = index * 2 + 0x5DEECE66DULL;
  for (int half = 0; half < 2; ++half) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (int i = 7; i >= 0; --i) {
      std::memcpy(p + 2 * i, kHexPairs.pairs + 2 * (z & 0xFF), 2);
      z >>= 8;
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
