#pragma once
// The word syntax shared by the server description (server.txt) and the
// hand-written model files: words separated by blanks, double quotes around a
// word that holds blanks (with \" \\ \t \n \r and \xNN escapes inside), and a
// '#' at the start of a word turning the rest of the line into a comment.

#include <string>
#include <string_view>
#include <vector>

#include "dvsim/model.h"
#include "util/error.h"

namespace dvsim {

/// The words of one line. Fails on an unterminated quote or a bad escape.
[[nodiscard]] corvane::Result<std::vector<std::string>> splitWords(std::string_view line);

/// A word as splitWords reads it back: bare when it can be, quoted otherwise.
[[nodiscard]] std::string quoteWord(std::string_view word);

/// Matches a depot path against a pattern in which "*" stands for any run of
/// characters without "/" and "..." for any run of characters at all.
[[nodiscard]] bool matchWildcards(std::string_view pattern, std::string_view path);

/// Whether a pattern holds "*" or "...".
[[nodiscard]] bool hasWildcards(std::string_view pattern);

/// "1,234,567" with separators, "1234567" without.
[[nodiscard]] std::string formatCount(std::uint64_t n, bool separators);

/// A byte amount in a human form without blanks. Letter: one decimal and a
/// unit letter, 0.0B, 512.0B, 1.5K, 23.4M, 1.1G, 2.0T. Suffix: 0B, 512B,
/// 1.5KB, 23.4MB, 1.1GB, 2.0TB.
[[nodiscard]] std::string humanBytes(std::uint64_t bytes, HumanForm form);

}  // namespace dvsim
