#pragma once
// The dispatcher: picks a command from the first argument.

#include <string>
#include <vector>

#include "util/error.h"
#include "util/writer.h"

namespace corvane::cmd {

/// Runs one command line (the arguments after the program name). Result lines
/// go to out; usage, help, version, log lines and parser errors go to err.
[[nodiscard]] Status run(const std::vector<std::string>& args, Writer& out, Writer& err);

}  // namespace corvane::cmd
