#pragma once
// The seeding flags that the seed command and the combined mode share.

#include <string_view>

#include "cli/app.h"
#include "cmd/options.h"
#include "seed/seed.h"
#include "util/error.h"

namespace corvane::cmd {

inline constexpr std::string_view kSeedRangeMessage =
    "batch size, maximum queue, and polling interval must be positive; maximum batches cannot be "
    "negative";

/// Registers --batch-size to --dry-run, in their help order; the two commands
/// word --poll-interval differently.
void addSeedFlags(cli::App& app, SeedOptions& s, std::string_view pollIntervalHelp);

/// Fails with kSeedRangeMessage unless the batch size and queue maximum are at
/// least 1, the poll interval above zero and the batch limit not negative.
[[nodiscard]] Status checkSeedNumbers(const SeedOptions& s);

/// The seed driver's settings, field by field from the options.
[[nodiscard]] SeedSettings seedSettings(const SeedOptions& s);

}  // namespace corvane::cmd
