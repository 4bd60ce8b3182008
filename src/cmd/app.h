#pragma once
// What every command shares: the program's name, description, usage and
// version texts, and the parser set-up of each command.

#include <string>
#include <string_view>

#include "cli/app.h"
#include "util/writer.h"

namespace corvane::cmd {

inline constexpr std::string_view kProgramName = "corvane";
/// Kept in the versioning system's keyword form; --version shows the number.
inline constexpr std::string_view kChangeKeyword = "$Change: 33957 $";
inline constexpr std::string_view kDescription =
    "Seed a replica by verifying missing archive revisions in batches while throttling its pull "
    "queue.";

/// The top-level usage text, listing the command table's commands, without
/// a final line end.
[[nodiscard]] std::string_view usageText();

/// The version as --version shows it: "v" and the version the build set.
[[nodiscard]] std::string programVersion();

/// Two lines: "<program>, version <version> (change: 33957)" and the
/// toolchain that built the program, its text starting in column 21.
[[nodiscard]] std::string VersionPrint(std::string_view program, std::string_view version);

/// The parser of one command ("corvane paths", or "corvane" for the combined
/// mode) with the description, --help/-h and --version/-V, whose help and
/// version text go to err. Its hidden flags (manual page, completion) write
/// to out and describe the whole program.
[[nodiscard]] cli::App commandApp(std::string name, Writer& out, Writer& err);

/// Every command's parser, in dispatch order, with the manual's own texts:
/// what the hidden flags describe.
[[nodiscard]] cli::Program describeProgram(Writer& out, Writer& err);

}  // namespace corvane::cmd
