#pragma once
// What the start of a text file says about its encoding. The program reads
// UTF-8 text; editors on Windows save lists with a UTF-8 byte-order mark in
// front, or as UTF-16, and each reader must know both before it reads a
// single line wrong.

#include <optional>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

/// The first line of a file without a leading UTF-8 byte-order mark.
[[nodiscard]] std::string_view withoutByteOrderMark(std::string_view firstLine);

/// When the first line of a file (or as much of it as was read) shows UTF-16
/// text, what to tell the user, worded to follow the file's name: "is UTF-16
/// text (it begins with a UTF-16 byte-order mark); save it as UTF-8", or
/// "looks like UTF-16 text (its first line holds NUL bytes); save it as
/// UTF-8". nullopt for anything else.
[[nodiscard]] std::optional<std::string_view> utf16Problem(std::string_view firstLine);

}  // namespace corvane
