#pragma once
// What the progress flags ask for, as plain values.

#include "util/duration.h"

namespace corvane::cmd {

/// --progress, --no-progress and --progress-every.
struct ProgressOptions {
  bool progress = false;
  bool noProgress = false;
  Duration every{};
};

}  // namespace corvane::cmd
