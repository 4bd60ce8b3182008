#pragma once
// Every client command corvane runs, in one place: the argument lists (after
// the runner's own "-p"/"-u" pairs) and what corvane relies on from each.
// Anything else a client prints or does is its own business; any client that
// keeps these promises serves corvane in full.
//
// All commands get an empty standard input and must never wait for input;
// any exit status the notes below do not allow, a failure to start, or a kill
// at a deadline or by cancellation is a failure of that command.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::contract {

/// "-ztag" "depots": the server's depots as tagged lines.
/// Relied on: exit status 0; one line per depot attribute, "..." then a key
/// and a value separated by white space; the keys name (or depot), type, and
/// depth (or streamdepth) for stream depots; the types "local" and "stream".
[[nodiscard]] std::vector<std::string> depots();

/// "dirs" "-D" pattern: the directories matching a pattern such as //d/a/*.
/// Relied on: exit status 0; one directory per line beginning with "//"; a
/// pattern that matches nothing gives a line containing kNoSuchFiles.
[[nodiscard]] std::vector<std::string> dirs(std::string_view pattern);

/// "dirs" pattern, with a stream-level pattern //NAME/LEVELS and no "-D".
/// Relied on: as dirs(), each stream directory beginning with //NAME/.
[[nodiscard]] std::vector<std::string> streamDirs(std::string_view pattern);

/// The text that marks a "dirs" or "verify" output line as the harmless
/// diagnostic of a pattern that matches nothing.
inline constexpr std::string_view kNoSuchFiles = " - no such file(s).";

/// "sizes" "-sh" path, the path passed unchanged as the last argument.
/// Relied on: exit status 0 when the sizing finished; a file count written as
/// digits (commas allowed), white space and the word file or files.
[[nodiscard]] std::vector<std::string> sizes(std::string_view path);

/// "verify" "-q" "--only" "MISSING" and the path specs in the given order.
/// Relied on: one line per missing or bad revision, on either output stream,
/// holding the revision //path#rev and later on the line MISSING or BAD; exit
/// status 0, or 1 when at least one such line was printed and every other
/// line is blank, ends in kNoSuchFiles or is the line of a revision that
/// verified fine (verify::OutputTally decides).
[[nodiscard]] std::vector<std::string> verifyMissing(const std::vector<std::string>& specs);

/// "-x" argsFile "verify" "-qt" "--only" "MISSING": verify and schedule the
/// transfer of the revisions listed in argsFile, one per line.
/// Relied on: the client reads its further arguments from the file; exit
/// status 0, or 1 on the same terms as verifyMissing; one output line
/// containing MISSING or BAD per scheduled transfer.
[[nodiscard]] std::vector<std::string> verifyBatch(std::string_view argsFile);

/// "pull" "-lsh": the replica's pull-queue status.
/// Relied on: exit status 0; a line beginning "File transfers:" with the
/// active and total transfer counts and the active and total byte amounts
/// (the form patterns::queueStatus reads).
[[nodiscard]] std::vector<std::string> pullQueue();

/// "pull" "-ls": the same status with plain byte amounts, for clients that do
/// not know -h here (older releases refuse it with their usage text).
/// Relied on: as pullQueue().
[[nodiscard]] std::vector<std::string> pullQueueWithoutH();

}  // namespace corvane::contract
