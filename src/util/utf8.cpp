/*
 * Turns UTF-8 bytes into code points and back, and tells which code points are white space or
 * printable. decode reports a bad sequence as one byte long, so a caller that moves on by size
 * always advances and tries the next byte afresh. isPrint builds on isSpace and a table of format
 * characters.
 */
#include "util/utf8.h"

namespace corvane::utf8 {

Decoded decode(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  const Decoded bad{kReplacement, 1, false};
  std::size_t need = 0;
  char32_t r = 0;
  char32_t min = 0;
  // C0 and C1 could begin only overlong forms, and F5 and above only values past U+10FFFF, so they
  // fail together with stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    min = 0x10000;
  } else {
    return bad;
  }
  // i + need is the index of the last byte, which must lie inside s.
  if (i + need >= s.size()) {
    return bad;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return bad;
    }
    r = (r << 6) | (b & 0x3F);
  }
  // min catches overlong forms that the lead byte lets through: E0 80 80 gives 0, below 0x800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    return bad;
  }
  return {r, need + 1, true};
}

// The lead byte's high bits tell the length, and each later byte carries six bits: U+00E9 becomes
// C3 A9.
void append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

// Format characters (general category Cf).
constexpr Range kFormat[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

}  // namespace

bool isPrint(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) {
    return false;
  }
  if (r < 0x7F) {
    return true;
  }
  if (r != ' ' && isSpace(r)) {
    return false;
  }
  if ((r >= 0xD800 && r <= 0xDFFF) || (r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) {
    return false;
  }
  // The mask matches the last two code points of each plane, such as U+FFFE and U+1FFFF.
  if ((r >= 0xFDD0 && r <= 0xFDEF) || (r & 0xFFFE) == 0xFFFE) {
    return false;
  }
  for (const Range& range : kFormat) {
    if (r >= range.lo && r <= range.hi) {
      return false;
    }
  }
  // Whatever no test above excludes counts as printable, unassigned code points included.
  return true;
}

}  // namespace corvane::utf8
