#pragma once
// The dispatcher: picks a command from the first argument.

#include <string>
#include <vector>

#include "platform/cancel.h"
#include "util/error.h"
#include "util/writer.h"

namespace corvane::cmd {

/// Runs one command line (the arguments after the program name) under the
/// run's root handle. Result lines go to out; usage, help, version, log lines
/// and parser errors go to err.
///
/// When the root ends during the run (an interrupt, a failed write to a
/// standard stream), the run ends, once everything is cleaned up, with what
/// ended it ("stopped by SIGINT", "write standard error: Broken pipe"), which
/// seeding follows with where --resume continues.
[[nodiscard]] Status run(const std::vector<std::string>& args, Writer& out, Writer& err,
                         const Cancel& root);
/// run() under a root of its own that nothing ends.
[[nodiscard]] Status run(const std::vector<std::string>& args, Writer& out, Writer& err);

}  // namespace corvane::cmd
