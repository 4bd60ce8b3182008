#pragma once
// One run of dvsim: the global options, the server, the faults, the command.

#include <string>
#include <vector>

#include "dvsim/context.h"
#include "dvsim/output.h"
#include "util/error.h"

namespace dvsim {

/// Reads the global options up to the command name. The values of -p, -u,
/// -x and -z may follow in the same word ("-ztag") or in the next.
[[nodiscard]] corvane::Result<Invocation> parseInvocation(const std::vector<std::string>& args);

/// Runs dvsim with the arguments after the program name; gives the exit status.
int run(const std::vector<std::string>& args, Sink& sink, Runtime& runtime);

}  // namespace dvsim
