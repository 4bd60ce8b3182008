/*
 * Builds a JSON string literal in one pass, copying or escaping multi-byte characters whole and
 * ASCII byte by byte.
 */
#include "seed/json_string.h"

#include "util/utf8.h"

namespace corvane {

namespace {

// Writes four hex digits, highest first: 0x2028 gives 2, 0, 2, 8. Bits above the low 16 would be
// dropped, so r must not exceed 0xFFFF.
void appendUnicodeEscape(std::string& out, char32_t r) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += kHex[(r >> shift) & 0xF];
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and miss the test
    // below.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const utf8::Decoded d = utf8::decode(s, i);
      if (!d.valid || d.rune == 0x2028 || d.rune == 0x2029) {
        appendUnicodeEscape(out, d.rune);
      } else {
        // Valid characters above U+FFFF also land here, so surrogate pairs are never needed.
        out.append(s.substr(i, d.size));
      }
      i += d.size;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '<':
      case '>':
      case '&':
        appendUnicodeEscape(out, c);
        break;
      default:
        // JSON forbids raw characters only below 0x20, so 0x7F is copied unescaped.
        if (c < 0x20) {
          appendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace corvane
