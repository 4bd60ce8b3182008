#pragma once
// The one list of the program's commands (ninja's kTools): the dispatcher,
// the usage text and the manual page all read it.
//
//   for (const CommandEntry& c : commandTable()) {
//     if (args[0] == c.word) return c.run(root, rest, out, err);
//   }

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"
#include "cmd/options.h"
#include "platform/cancel.h"
#include "util/error.h"
#include "util/writer.h"

namespace corvane::cmd {

/// The options of every command, for the parsers a description of the whole
/// program builds at once.
struct CommandOptions {
  PathsOptions paths;
  DiscoverOptions discover;
  SeedOptions seed;
  LegacyOptions legacy;
};

struct CommandEntry {
  /// The first argument that selects it; empty for the combined mode, which
  /// takes every command line whose first argument names no command.
  std::string_view word;
  /// Its line in the usage text and the manual's list of commands.
  std::string_view summary;
  /// What it does: its paragraph of the manual page.
  std::string_view text;
  /// Parses the arguments after the word and runs the command.
  Status (*run)(const Cancel& root, const std::vector<std::string>& args, Writer& out, Writer& err);
  /// Its parser, with the flags bound to its part of the options.
  cli::App (*parser)(CommandOptions& options, Writer& out, Writer& err);
};

/// The commands in dispatch order, the combined mode last.
[[nodiscard]] std::span<const CommandEntry> commandTable();

}  // namespace corvane::cmd
