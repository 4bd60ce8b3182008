#pragma once
// The two list files that connect the phases, as pure line functions that
// every writer and reader of them uses: the paths phase writes the depot path
// list, discovery reads it and writes the revision list, seeding reads that
// and hands its batches to the client in the same form.
//
// Depot path list file: lines of one or more depot path specs. Readers take
// lines as LineReader gives them, split them at white space (Unicode white
// space where the bytes are valid UTF-8), skip lines without fields, and
// require every field to begin with "//". A path spec that holds white space or a
// double quote is written as one field in double quotes, with the escapes of
// quote() (\" \\ \t \xNN \uNNNN and the like). No valid line of the plain
// form has a field that begins with a double quote, so every file valid
// before quoting existed reads the same. Writers put one entry per line.
//
// Revision list file: one depot revision ("//path#123", the path possibly
// holding blanks) per line, each ending in a single LF; no blank lines, no
// CR, no header.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace corvane::lists {

/// The path specs of one depot path list line (without its line end), in
/// order, quoted fields decoded; empty for a line that holds none. lineNumber
/// counts from 1. Fails with ErrorKind::Parse:
/// - "discovery input contains an invalid depot path: %q" naming the field as
///   written, when it does not begin with "//" once decoded, or is a quoted
///   field that is not closed, not followed by white space, or holds an
///   escape that quote() never writes;
/// - "discovery input line %d contains a NUL byte: %q" naming the field as
///   written, when it holds one or decodes to a depot path that does (a client
///   would see the path cut short there);
/// - on line 1 only, a UTF-16 message (utf16Problem) instead; a UTF-8
///   byte-order mark at the start of line 1 is skipped.
[[nodiscard]] Result<std::vector<std::string>> depotPathJob(std::string_view line,
                                                            std::int64_t lineNumber);

/// Appends a path spec as one field of a depot path list line: as it is, or in
/// double quotes (quote()) when it holds white space or a double quote.
void appendDepotPathField(std::string& line, std::string_view spec);

/// The end of every line either list file's writers write.
inline constexpr char kLineEnd = '\n';

/// Appends one line of a depot path list file to out: its fields, already
/// joined (appendDepotPathField, single spaces between), and the line end.
void appendDepotPathLine(std::string& out, std::string_view fields);

/// One line of a depot path list file: the specs as fields joined by single
/// spaces, and the line end.
[[nodiscard]] std::string depotPathLine(const std::vector<std::string>& specs);

/// Appends one line of a revision list file to out: the revision and the
/// line end.
void appendRevisionLine(std::string& out, std::string_view revision);

}  // namespace corvane::lists
