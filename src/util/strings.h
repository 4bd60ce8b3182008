#pragma once
// Small text helpers shared by every layer.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

/// ASCII white space: space, \t, \n, \v, \f, \r.
[[nodiscard]] constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Removes ASCII white space at both ends.
[[nodiscard]] std::string_view trimAscii(std::string_view s);
/// Removes white space in the Unicode sense at both ends (invalid UTF-8 is kept).
[[nodiscard]] std::string_view trimUnicode(std::string_view s);

/// Splits at runs of ASCII white space; no empty fields.
[[nodiscard]] std::vector<std::string_view> fieldsAscii(std::string_view s);
/// Splits at runs of Unicode white space; no empty fields.
[[nodiscard]] std::vector<std::string_view> fieldsUnicode(std::string_view s);

/// Splits at every occurrence of sep; n separators give n + 1 parts.
[[nodiscard]] std::vector<std::string_view> split(std::string_view s, char sep);

[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view sep);
[[nodiscard]] std::string join(const std::vector<std::string_view>& parts, std::string_view sep);

/// ASCII lower case; other bytes unchanged.
[[nodiscard]] std::string toLowerAscii(std::string_view s);

}  // namespace corvane
