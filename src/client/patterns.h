#pragma once
// The three fixed patterns corvane reads client output with, each a dedicated
// matcher with exactly the meaning of its regular expression in RE2 syntax
// (leftmost match, first match only). No regex engine is linked.
//
// Shared meaning of the classes, as RE2 gives it on UTF-8 text:
//   \d  ASCII 0-9;  \s  [\t\n\f\r ] (no vertical tab);  \b between an ASCII
//   word byte [0-9A-Za-z_] and anything else (text ends count as non-word).
//   (?i) folds the letters of the fixed words as RE2 folds them: each letter
//   with its other ASCII case, and s/S also with U+017F LATIN SMALL LETTER
//   LONG S. No other character folds with these letters.
//   ".", [^...] and \S consume one character at a time, where a character is
//   an ASCII byte or a loosely checked multi-byte sequence: a lead byte
//   C2-DF, E0-EF or F0-F4 followed by one, two or three continuation bytes
//   80-BF. Overlong three- and four-byte forms, surrogates and values above
//   U+10FFFF therefore count as one character; a lone continuation byte, C0,
//   C1, F5-FF or a truncated sequence matches none of the three, so it ends a
//   run and blocks ".*".
//
// All three run in time linear in the text and allocate nothing; they are
// pure, so any number of threads may call them at once. The views returned
// point into the text given.

#include <optional>
#include <string_view>

namespace corvane::patterns {

/// "(?i)(?:(//[^#\t\n\f\r /](?:/?[^#\t\n\f\r /])*/?#\d+)\b|
///  (//[^#\t\n\f\r/](?:/?[^#\t\n\f\r/])*/?#\d+) - ).*\b(?:BAD|MISSING)\b"
/// (one line): the depot revision (the group that took part) of the first
/// match in the text, or nullopt. A revision runs from "//" to its '#' and
/// digits; its path may hold blanks (file names do) but no '#' (the server
/// writes it as %23), no other white space and no second "//", so it begins
/// at the last "//" before its '#'. A path with blanks counts only in the
/// form every report of the client takes, its digits followed by " - ": an
/// error text that names such a path, a '#' and a number, and the word
/// MISSING, is no report. Meant for one line of a verify report; in a longer
/// text no match spans a line feed.
[[nodiscard]] std::optional<std::string_view> missingRevision(std::string_view text);

/// "(?i)(\d[\d,]*)\s+files?\b": group 1 (digits and commas, starting with a
/// digit) of the first match, or nullopt. The white space may include line feeds.
[[nodiscard]] std::optional<std::string_view> fileCount(std::string_view text);

struct QueueStatusMatch {
  std::string_view active;       ///< group 1, digits (any length; not range checked)
  std::string_view total;        ///< group 2, digits (any length; not range checked)
  std::string_view activeBytes;  ///< group 3, non-white-space characters
  std::string_view totalBytes;   ///< group 4, non-white-space characters
};

/// "(?m)^File
/// transfers:\s*(\d+)\s+active/(\d+)\s+total,\s*bytes:\s*(\S+)\s+active/(\S+)\s+total\.": the four
/// groups of the first match, or nullopt. Case-sensitive; the line must start at the beginning of
/// the text or right after a line feed.
[[nodiscard]] std::optional<QueueStatusMatch> queueStatus(std::string_view text);

}  // namespace corvane::patterns
