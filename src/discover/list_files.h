#pragma once
// The two list files that connect the phases, as pure line functions.
//
// Depot path list file: lines of one or more depot path specs. Readers take
// lines as LineReader gives them, split them at white space (Unicode white
// space where the bytes are valid UTF-8), skip lines without fields, and
// require every field to begin with "//". Writers put one entry per line.
//
// Revision list file: one depot revision ("//path#123") per line, each ending
// in a single LF; no blank lines, no CR, no header.

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace corvane::discover {

/// The job of one depot path list line: its fields joined by single spaces,
/// or nullopt for a line that holds none (empty or only white space). A field
/// that does not begin with "//" fails with ErrorKind::Parse and the text
/// "discovery input contains an invalid depot path: %q" naming that field.
/// The line comes without its line end.
[[nodiscard]] Result<std::optional<std::string>> depotPathJob(std::string_view line);

/// One line of a depot path list file: the entry (one spec, or several joined
/// by single spaces) and an LF.
[[nodiscard]] std::string depotPathLine(std::string_view entry);

/// One line of a revision list file: the revision and an LF.
[[nodiscard]] std::string revisionLine(std::string_view revision);

}  // namespace corvane::discover
