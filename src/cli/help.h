#pragma once
// The help text of a command, laid out from its flag declarations.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"

namespace corvane::cli {

/// The lines of a text wrapped at spaces so that each holds at most width
/// characters; a word longer than width stands alone on its line.
[[nodiscard]] std::vector<std::string> wrapWords(std::string_view text, std::size_t width);

/// The whole help: the usage line with the required flags, the description
/// wrapped to 80 columns, then one row per flag in the order given, ending
/// with an empty line.
[[nodiscard]] std::string renderHelp(std::string_view name, std::string_view description,
                                     const std::vector<const Flag*>& flags);

}  // namespace corvane::cli
