/*
 * Builds a logger that gets the clock function itself, not a fixed time.
 */
#include "cmd/logger.h"

#include "platform/clock.h"

namespace corvane::cmd {

Logger commandLogger(Writer& out, bool debug) {
  return Logger(out, debug ? LogLevel::Debug : LogLevel::Info, platform::localNow);
}

}  // namespace corvane::cmd
