#pragma once
// The run's logger, created by a command once its flags are checked.

#include "util/log.h"
#include "util/writer.h"

namespace corvane::cmd {

/// Writes to out (standard error) at info level, or at debug level when the
/// command's --debug switch is set, stamping each line with the local time.
[[nodiscard]] Logger commandLogger(Writer& out, bool debug);

}  // namespace corvane::cmd
