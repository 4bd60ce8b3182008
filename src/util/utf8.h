#pragma once
// UTF-8 decoding and the Unicode character classes the program needs.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;     ///< kReplacement for an invalid sequence
  std::size_t size;  ///< bytes consumed, 1 for an invalid sequence
  bool valid;
};

/// Decodes the character starting at s[i] (i < s.size()). Overlong forms,
/// surrogates and values above U+10FFFF are invalid.
[[nodiscard]] Decoded decode(std::string_view s, std::size_t i);

/// Appends the UTF-8 form of r.
void append(std::string& out, char32_t r);

/// White space in the Unicode sense: \t \n \v \f \r, space, U+0085, U+00A0 and
/// the space separators (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
/// U+205F, U+3000).
[[nodiscard]] bool isSpace(char32_t r);

/// Whether a character is shown as itself by quote(): not a control, format,
/// private-use or non-character code point, nor a space other than U+0020.
[[nodiscard]] bool isPrint(char32_t r);

}  // namespace corvane::utf8
