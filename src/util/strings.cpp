/*
 * Trims, splits, joins and lower-cases text, with white space taken in the ASCII or the Unicode
 * sense. The trimming and splitting functions return views into the caller's bytes, so that text
 * must outlive the results; join and toLowerAscii build new strings. The Unicode functions rest on
 * spaceAt, which gives a length because a white-space character may take up to three bytes.
 */
#include "util/strings.h"

#include "util/utf8.h"

namespace corvane {

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isAsciiSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

namespace {

// Length of the white-space character at s[i], or 0 when there is none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    return isAsciiSpace(static_cast<char>(c)) ? 1 : 0;
  }
  // Invalid UTF-8 counts as no space and is kept: a lone A0 byte is not taken for U+00A0, which is
  // C2 A0.
  const utf8::Decoded d = utf8::decode(s, i);
  return d.valid && utf8::isSpace(d.rune) ? d.size : 0;
}

// Length of a white-space character ending just before s[end], or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // A UTF-8 character is at most 4 bytes; try each possible start.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const std::size_t start = end - len;
    const auto c = static_cast<unsigned char>(s[start]);
    // Beyond the last byte, only a lead byte can begin the character. When the text ends in E3 80
    // 80 (U+3000), lengths 1 and 2 fail and length 3 matches.
    if (len > 1 && c < 0xC0) {
      continue;
    }
    const std::size_t n = spaceAt(s, start);
    if (n == len) {
      return n;
    }
    if (c < 0x80 || c >= 0xC0) {
      return 0;
    }
  }
  return 0;
}

template <typename IsSpaceAt>
std::vector<std::string_view> fieldsWith(std::string_view s, IsSpaceAt spaceLen) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = 0;
    while (i < s.size() && (n = spaceLen(s, i)) > 0) {
      i += n;
    }
    const std::size_t start = i;
    // Stepping by single bytes is enough, as spaceAt gives 0 inside a multi-byte character.
    while (i < s.size() && spaceLen(s, i) == 0) {
      ++i;
    }
    // White space at the end of s leaves start at s.size(), which must not add an empty field.
    if (i > start) {
      out.push_back(s.substr(start, i - start));
    }
  }
  return out;
}

}  // namespace

std::string_view trimUnicode(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty() && (n = spaceAt(s, 0)) > 0) {
    s.remove_prefix(n);
  }
  while (!s.empty() && (n = spaceBefore(s, s.size())) > 0) {
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string_view> fieldsAscii(std::string_view s) {
  return fieldsWith(s, [](std::string_view t, std::size_t i) -> std::size_t {
    return isAsciiSpace(t[i]) ? 1 : 0;
  });
}

std::vector<std::string_view> fieldsUnicode(std::string_view s) { return fieldsWith(s, spaceAt); }

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      // After a trailing separator start equals s.size(), which gives an empty last part; an empty
      // s gives one empty part.
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

namespace {
template <typename T>
std::string joinAny(const std::vector<T>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += sep;
    }
    out += parts[i];
  }
  return out;
}
}  // namespace

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  return joinAny(parts, sep);
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  return joinAny(parts, sep);
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Comparing with the range keeps the locale out and leaves the bytes of multi-byte characters
    // alone.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace corvane
