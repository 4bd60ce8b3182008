#include "client/patterns.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvane::patterns {
namespace {

// Each expression has a fixed shape in which every repetition is forced to
// its longest run (the element after it can never be matched by it), so a
// start position either matches in one way or not at all. The matchers try
// start positions left to right and skip every later start that would repeat
// a run already known to fail; that keeps them linear without backtracking.

enum : unsigned char {
  kSpace = 1,
  kWord = 2,
  kDigit = 4,
  kPathStop = 8,   // ends the plain stretch of a revision's path: '#', \t\n\f\r, '/', non-ASCII
  kWalkStop = 16,  // ends the plain stretch of .*: LF, a word's first letter, non-ASCII
};

constexpr std::array<unsigned char, 256> kClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {'\t', '\n', '\f', '\r', ' '}) {
    t[c] |= kSpace;
  }
  for (int c = '0'; c <= '9'; ++c) {
    t[c] |= kWord | kDigit;
  }
  for (int c = 'a'; c <= 'z'; ++c) {
    t[c] |= kWord;
    t[c - 'a' + 'A'] |= kWord;
  }
  t['_'] |= kWord;
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80 || c == '#' || c == '/' || (c != ' ' && (t[c] & kSpace) != 0)) {
      t[c] |= kPathStop;
    }
    if (c >= 0x80 || c == '\n' || c == 'b' || c == 'B' || c == 'm' || c == 'M') {
      t[c] |= kWalkStop;
    }
  }
  return t;
}();

struct Text {
  const unsigned char* s;
  std::size_t n;

  explicit Text(std::string_view t)
      : s(reinterpret_cast<const unsigned char*>(t.data())), n(t.size()) {}

  [[nodiscard]] bool is(std::size_t i, unsigned char cls) const {
    return (kClass[s[i]] & cls) != 0;
  }
  [[nodiscard]] bool wordAt(std::size_t i) const { return i < n && is(i, kWord); }
  /// \b at i: exactly one of the bytes at i-1 and i is a word byte (the
  /// ends of the text count as non-word).
  [[nodiscard]] bool boundaryAt(std::size_t i) const {
    return (i > 0 && is(i - 1, kWord)) != wordAt(i);
  }

  /// Length of the multi-byte character at i (s[i] >= 0x80) as the classes
  /// see it, or 0 when the bytes there form none.
  [[nodiscard]] std::size_t multiByteLength(std::size_t i) const {
    const unsigned c = s[i];
    const std::size_t len = c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
    if (len == 0 || len > n - i) {
      return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        return 0;
      }
    }
    return len;
  }

  /// Length of one character at i that is not ASCII white space, or 0: \S.
  [[nodiscard]] std::size_t nonSpaceLength(std::size_t i) const {
    return s[i] < 0x80 ? !is(i, kSpace) : multiByteLength(i);
  }

  /// Whether the eight bytes at i may end the path or hold the second slash
  /// of a "//" (no false negatives): a byte below 0x20, a '#', a byte with the
  /// high bit set, or a '/' after a '/'. Reads the byte before i too.
  [[nodiscard]] bool mayHoldPathStop(std::size_t i) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    // The high bit of each byte that equals c, and perhaps of some above one.
    const auto equal = [](std::uint64_t x, unsigned char c) {
      const std::uint64_t v = x ^ (kOnes * c);
      return (v - kOnes) & ~v;
    };
    std::uint64_t x;
    std::uint64_t before;
    std::memcpy(&x, s + i, sizeof x);
    std::memcpy(&before, s + i - 1, sizeof before);
    const std::uint64_t stops = x | ((x - kOnes * 0x20) & ~x) | equal(x, '#');
    return ((stops | (equal(x, '/') & equal(before, '/'))) & kHighs) != 0;
  }

  /// End of the path of a revision whose "//" is at start: the first byte
  /// from i on that is not a character of [^#\t\n\f\r]. A revision's path
  /// holds no "//", so each later "//" on the way moves start to it: the
  /// revision begins at the last "//" before its '#'. Depot paths are long
  /// runs of plain ASCII, so the common case skips eight bytes at a time.
  [[nodiscard]] std::size_t pathRunEnd(std::size_t i, std::size_t& start) const {
    while (true) {
      while (n - i >= 8 && !mayHoldPathStop(i)) {
        i += 8;
      }
      // The stop is in the next eight bytes, unless the test gave a false
      // alarm (a control byte other than white space, a single slash).
      const std::size_t limit = n - i >= 8 ? i + 8 : n;
      while (i < limit && !is(i, kPathStop)) {
        ++i;
      }
      if (i == limit) {
        if (i == n) {
          return i;
        }
        continue;
      }
      if (s[i] == '/') {
        // i > start + 1, so the byte before is the text's and may be the
        // first slash of a "//".
        if (s[i - 1] == '/') {
          start = i - 1;
        }
        ++i;
        continue;
      }
      if (s[i] < 0x80) {
        return i;
      }
      const std::size_t len = multiByteLength(i);
      if (len == 0) {
        return i;
      }
      i += len;
    }
  }

  /// Matches a lower-case ASCII word at i ignoring case, where every 's' also
  /// accepts U+017F (C5 BF). Returns the end, or 0 on a mismatch.
  [[nodiscard]] std::size_t foldedWordAt(std::size_t i, std::string_view word) const {
    for (char w : word) {
      if (i >= n) {
        return 0;
      }
      if ((s[i] | 0x20) == static_cast<unsigned char>(w)) {
        ++i;
      } else if (w == 's' && s[i] == 0xC5 && i + 1 < n && s[i + 1] == 0xBF) {
        i += 2;
      } else {
        return 0;
      }
    }
    return i;
  }

  /// Position after a literal at i, or 0.
  [[nodiscard]] std::size_t literalAt(std::size_t i, std::string_view lit) const {
    if (lit.size() > n - i || std::memcmp(s + i, lit.data(), lit.size()) != 0) {
      return 0;
    }
    return i + lit.size();
  }

  [[nodiscard]] std::size_t skip(std::size_t i, unsigned char cls) const {
    while (i < n && is(i, cls)) {
      ++i;
    }
    return i;
  }

  [[nodiscard]] std::string_view view(std::size_t from, std::size_t to) const {
    return {reinterpret_cast<const char*>(s) + from, to - from};
  }
};

// \b(?:BAD|MISSING)\b at q, case-insensitively.
bool missingWordAt(const Text& t, std::size_t q) {
  const unsigned char c = t.s[q] | 0x20;
  if ((c != 'b' && c != 'm') || !t.boundaryAt(q)) {
    return false;
  }
  const std::size_t end = t.foldedWordAt(q, c == 'b' ? "bad" : "missing");
  return end != 0 && !t.wordAt(end);
}

}  // namespace

std::optional<std::string_view> missingRevision(std::string_view text) {
  const Text t(text);
  std::size_t pos = 0;
  while (pos + 1 < t.n) {
    // Most lines start with their depot path, so look there before memchr.
    const void* slash = t.s[pos] == '/' ? t.s + pos : std::memchr(t.s + pos, '/', t.n - pos - 1);
    if (slash == nullptr) {
      return std::nullopt;
    }
    const std::size_t p = static_cast<const unsigned char*>(slash) - t.s;
    if (t.s[p + 1] != '/') {
      pos = p + 1;
      continue;
    }
    // The path runs up to the first byte outside its class; that must be a
    // '#'. Every "//" inside this run ends at the same byte, and of those
    // only the last can start a path without a "//" in it, so a failure
    // here rules out all of them.
    std::size_t start = p;
    const std::size_t i = t.pathRunEnd(p + 2, start);
    if (i == start + 2 || i == t.n || t.s[i] != '#') {
      pos = i;
      continue;
    }
    const std::size_t digits = i + 1;
    const std::size_t e = t.skip(digits, kDigit);
    if (e == digits || t.wordAt(e)) {
      pos = e;
      continue;
    }
    // A path with a blank counts only in the form of the client's reports.
    if (std::memchr(t.s + start + 2, ' ', i - start - 2) != nullptr && t.literalAt(e, " - ") == 0) {
      pos = e;
      continue;
    }
    // .* from e, looking for the word at every character boundary it passes.
    // It stops at a line feed or at bytes that are no character; a later
    // start before that stop could only walk the same stretch again.
    std::size_t q = e;
    while (true) {
      while (q < t.n && !t.is(q, kWalkStop)) {
        ++q;
      }
      if (q == t.n || t.s[q] == '\n') {
        break;
      }
      if (t.s[q] < 0x80) {
        if (missingWordAt(t, q)) {
          return t.view(start, e);
        }
        ++q;
        continue;
      }
      const std::size_t len = t.multiByteLength(q);
      if (len == 0) {
        break;
      }
      q += len;
    }
    pos = q;
  }
  return std::nullopt;
}

std::optional<std::string_view> fileCount(std::string_view text) {
  const Text t(text);
  std::size_t pos = 0;
  while (true) {
    while (pos < t.n && !t.is(pos, kDigit)) {
      ++pos;
    }
    if (pos == t.n) {
      return std::nullopt;
    }
    // \d[\d,]* runs to the first byte that is neither; a later digit in the
    // same run would give the same continuation.
    std::size_t i = pos + 1;
    while (i < t.n && (t.is(i, kDigit) || t.s[i] == ',')) {
      ++i;
    }
    const std::size_t word = t.skip(i, kSpace);
    if (word > i) {
      const std::size_t file = t.foldedWordAt(word, "file");
      if (file != 0) {
        const std::size_t files = t.foldedWordAt(file, "s");
        if ((files != 0 && !t.wordAt(files)) || !t.wordAt(file)) {
          return t.view(pos, i);
        }
      }
    }
    pos = i;
  }
}

namespace {

// One attempt at a line start; the match is either this or nothing.
std::optional<QueueStatusMatch> queueStatusAt(const Text& t, std::size_t i) {
  const auto spaces = [&](std::size_t at, bool required) -> std::size_t {
    const std::size_t end = t.skip(at, kSpace);
    return required && end == at ? 0 : end;
  };
  const auto digits = [&](std::size_t at) -> std::size_t {
    const std::size_t end = t.skip(at, kDigit);
    return end == at ? 0 : end;
  };
  const auto nonSpaces = [&](std::size_t at) -> std::size_t {
    std::size_t end = at;
    for (std::size_t len; end < t.n && (len = t.nonSpaceLength(end)) != 0;) {
      end += len;
    }
    return end == at ? 0 : end;
  };

  QueueStatusMatch m;
  std::size_t a;
  std::size_t b;
  if ((i = t.literalAt(i, "File transfers:")) == 0) {
    return std::nullopt;
  }
  a = spaces(i, false);
  if ((b = digits(a)) == 0 || (i = spaces(b, true)) == 0 || (i = t.literalAt(i, "active/")) == 0) {
    return std::nullopt;
  }
  m.active = t.view(a, b);
  a = i;
  if ((b = digits(a)) == 0 || (i = spaces(b, true)) == 0 || (i = t.literalAt(i, "total,")) == 0) {
    return std::nullopt;
  }
  m.total = t.view(a, b);
  if ((i = t.literalAt(spaces(i, false), "bytes:")) == 0) {
    return std::nullopt;
  }
  a = spaces(i, false);
  if ((b = nonSpaces(a)) == 0 || (i = spaces(b, true)) == 0 ||
      (i = t.literalAt(i, "active/")) == 0) {
    return std::nullopt;
  }
  m.activeBytes = t.view(a, b);
  a = i;
  if ((b = nonSpaces(a)) == 0 || (i = spaces(b, true)) == 0 || t.literalAt(i, "total.") == 0) {
    return std::nullopt;
  }
  m.totalBytes = t.view(a, b);
  return m;
}

}  // namespace

std::optional<QueueStatusMatch> queueStatus(std::string_view text) {
  const Text t(text);
  std::size_t start = 0;
  while (true) {
    if (auto m = queueStatusAt(t, start)) {
      return m;
    }
    const void* lf = start < t.n ? std::memchr(t.s + start, '\n', t.n - start) : nullptr;
    if (lf == nullptr) {
      return std::nullopt;
    }
    start = static_cast<const unsigned char*>(lf) - t.s + 1;
  }
}

}  // namespace corvane::patterns
