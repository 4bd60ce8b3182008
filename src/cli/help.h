#pragma once
// The help text of a command, laid out from its flag declarations.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"

namespace corvane::cli {

/// The lines of a text wrapped at spaces so that each holds at most width
/// characters; a word longer than width stands alone on its line.
[[nodiscard]] std::vector<std::string> wrapWords(std::string_view text, std::size_t width);

/// "usage: " and the name, each required flag with its placeholder, and
/// "[<flags>]" when there are optional flags; no line end.
[[nodiscard]] std::string usageLine(std::string_view name, const std::vector<const Flag*>& flags);

/// One row per flag, each ending with a line end; detail, when given, adds
/// lines under each help text.
[[nodiscard]] std::string renderFlagRows(const std::vector<const Flag*>& flags,
                                         const std::function<std::string(const Flag&)>& detail);

/// The whole help: the usage line with the required flags, the description
/// wrapped to 80 columns, then one row per flag in the order given, ending
/// with an empty line.
[[nodiscard]] std::string renderHelp(std::string_view name, std::string_view description,
                                     const std::vector<const Flag*>& flags);

}  // namespace corvane::cli
