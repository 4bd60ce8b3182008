#pragma once
// The command entry points the dispatcher hands over to, and their parsers.
// Each entry point takes the run's root handle (ended by an interrupt), the
// arguments after the command word (the combined mode: all arguments), the
// output writer for result lines and the error writer for help, version and
// log lines, and returns the command's failure, if any.

#include <string>
#include <vector>

#include "cli/app.h"
#include "cmd/options.h"
#include "platform/cancel.h"
#include "util/error.h"
#include "util/writer.h"

namespace corvane::cmd {

[[nodiscard]] Status runPaths(const Cancel& root, const std::vector<std::string>& args, Writer& out,
                              Writer& err);
[[nodiscard]] Status runDiscover(const Cancel& root, const std::vector<std::string>& args,
                                 Writer& out, Writer& err);
[[nodiscard]] Status runSeedCommand(const Cancel& root, const std::vector<std::string>& args,
                                    Writer& out, Writer& err);
/// The combined single-command mode: the options of all three phases at once.
[[nodiscard]] Status runLegacy(const Cancel& root, const std::vector<std::string>& args,
                               Writer& out, Writer& err);

/// The commands' parsers, with their flags bound to the options given; the
/// entry points parse with them and the manual page and the shell completion
/// describe them. Help and version go to err, hidden flags to out.
[[nodiscard]] cli::App pathsApp(PathsOptions& o, Writer& out, Writer& err);
[[nodiscard]] cli::App discoverApp(DiscoverOptions& o, Writer& out, Writer& err);
[[nodiscard]] cli::App seedApp(SeedOptions& o, Writer& out, Writer& err);
[[nodiscard]] cli::App legacyApp(LegacyOptions& o, Writer& out, Writer& err);

}  // namespace corvane::cmd
