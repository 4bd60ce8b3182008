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

// The last eight bytes of a path as one number (little-endian), so each
// extension below is told by a mask and a compare instead of a search: a
// verify of a large depot asks this once per report.
struct Extension {
  std::uint64_t key;   // the extension's bytes where they end a path's last eight
  std::uint64_t mask;  // those bytes
};

constexpr Extension extension(std::string_view s) {
  std::uint64_t key = 0;
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned shift = static_cast<unsigned>(8 * (8 - s.size() + i));
    key |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << shift;
    mask |= std::uint64_t{0xFF} << shift;
  }
  return {key, mask};
}

// The one extension a path's last byte can belong to; one that never matches
// for the others.
struct ExtensionByLastByte {
  Extension of[256];
  constexpr ExtensionByLastByte() : of() {
    for (Extension& e : of) {
      e = {1, 0};
    }
    for (const std::string_view ext : {".c", ".h", ".cpp", ".txt", ".md", ".xml", ".py", ".java"}) {
      of[static_cast<unsigned char>(ext.back())] = extension(ext);
    }
  }
};
constexpr ExtensionByLastByte kExtensions;

bool isText(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  const Extension e = kExtensions.of[static_cast<unsigned char>(path.back())];
  std::uint64_t tail = 0;
  if (path.size() >= 8) {
    std::memcpy(&tail, path.data() + path.size() - 8, 8);
  } else {
    tail = extension(path).key;
  }
  return (tail & e.mask) == e.key;
}

// A fixed piece of a line, padded to 16 bytes and copied whole, so that which
// piece a report takes costs no branch on its length (a line's room leaves
// the slack).
struct Piece {
  char bytes[16];
  std::size_t size;
};

constexpr Piece piece(std::string_view s) {
  Piece p{};
  for (std::size_t i = 0; i < s.size(); ++i) {
    p.bytes[i] = s[i];
  }
  p.size = s.size();
  return p;
}

char* put(char* p, const Piece& piece) {
  std::memcpy(p, piece.bytes, sizeof piece.bytes);
  return p + piece.size;
}

constexpr Piece kActions[] = {piece("add change "), piece("edit change "), piece("delete change ")};
constexpr Piece kTypes[] = {piece(" (binary)"), piece(" (text)")};
constexpr Piece kWords[] = {piece("MISSING!"), piece("BAD!")};

char* start(char* p, const Found& f) {
  p = put(p, f.path);
  *p++ = '#';
  p = putNumber(p, f.rev);
  return put(p, " - ");
}

// "edit change 1234 (text)": the action, the change that made the revision, its type.
char* detail(char* p, const Found& f) {
  p = put(p, kActions[f.archive == Archive::Deleted ? 2 : f.rev == 1 ? 0 : 1]);
  p = putNumber(p, changeOf(f.index));
  return put(p, kTypes[isText(f.path) ? 1 : 0]);
}

// A revision's digest: 32 upper-case hex digits, the same for it on every
// run, that stand in for the digest of its content. A verify of a large depot
// writes one per report, so the digits come from two tables of 1024 halves
// made at compile time (splitmix64 of the entry's number), picked by the
// revision's index: its low ten bits pick the first half, a mix of all its
// bits the second, so any 2^20 revisions in a row have digests of their own.
struct DigestHalves {
  char digits[2][1024][16];
  constexpr DigestHalves() : digits() {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::uint64_t state = 0x5DEECE66DULL;
    for (auto& table : digits) {
      for (auto& half : table) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (int i = 15; i >= 0; --i) {
          half[i] = kHex[z & 15];
          z >>= 4;
        }
      }
    }
  }
};
constexpr DigestHalves kDigestHalves;

char* digest(char* p, std::uint64_t index) {
  const std::uint64_t first = index & 0x3FF;
  // For a fixed first half, (index >> 10) * 0x29D runs through every entry.
  const std::uint64_t second =
      ((index >> 10) * 0x29D + first * 0x13B + (index >> 20) * 0x171) & 0x3FF;
  std::memcpy(p, kDigestHalves.digits[0][first], 16);
  std::memcpy(p + 16, kDigestHalves.digits[1][second], 16);
  return p + 32;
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
  return put(p, kWords[f.archive == Archive::Bad ? 1 : 0]);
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
