#pragma once
// What the lines of a verify command's output are, and when a verify that
// exited with status 1 succeeded. The client exits 1 after it reported a
// missing or bad revision, but also when it failed (usage text, a lost
// connection); only its lines tell the two apart. Pure, like the patterns it
// builds on, apart from the two warning helpers at the end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.h"

namespace corvane::verify {

enum class LineKind {
  Report,    ///< a missing or bad revision, as patterns::missingRevision finds it
  Harmless,  ///< a known harmless diagnostic: a line ending in contract::kNoSuchFiles
  Verified,  ///< a revision that verified fine, in exactly the client's form for it:
             ///< "//PATH#REV - ACTION change CHANGE (TYPE) DIGEST", 32 upper-case hex digits
  Blank,     ///< nothing but white space
  Other,     ///< anything else: usage text, an error message, garbage
};

struct Line {
  LineKind kind = LineKind::Blank;
  std::string_view revision;  ///< the revision of a Report, a view into the line
};

/// One line of output without its LF. White space around it, a CR at its end
/// included, changes nothing, so a line read with or without its CR is the same.
[[nodiscard]] Line classifyLine(std::string_view line);

/// The lines of one verify command counted by kind. Lines are added one at a
/// time, as a reader of the client's stream takes them or split out of a whole
/// output (a CR left before the LF makes no difference), and the tallies of
/// the command's two output streams can be merged: the verdict is the same
/// whichever way the output was read.
class OutputTally {
 public:
  /// The first unrecognised line is kept up to this many bytes, for a warning.
  static constexpr std::size_t kFirstOtherLimit = 1024;

  /// Classifies and counts one line (without its LF).
  Line add(std::string_view line);
  /// Adds the other tally's counts; its first unrecognised line is kept only
  /// when this tally has none.
  void merge(const OutputTally& other);

  [[nodiscard]] std::int64_t reports() const { return reports_; }
  [[nodiscard]] std::int64_t others() const { return others_; }
  /// The first line of kind Other, cut at kFirstOtherLimit bytes.
  [[nodiscard]] const std::string& firstOther() const { return firstOther_; }

  /// Whether an exit status of 1 means success: at least one revision was
  /// reported and every other line is blank, a known harmless diagnostic or
  /// a revision that verified fine.
  [[nodiscard]] bool statusOneSucceeds() const { return reports_ > 0 && others_ == 0; }

 private:
  std::int64_t reports_ = 0;
  std::int64_t others_ = 0;
  std::string firstOther_;
};

/// Logs a harmless diagnostic at warning level: "Ignoring dv verify
/// diagnostic: %s" with the line trimmed. A null logger drops it.
void warnHarmless(Logger* logger, std::string_view line);

/// For a verify that exited 0 although it printed unrecognised lines: logs at
/// warning level "dv %s succeeded but printed %d unrecognised lines; the
/// first: %s" (the arguments joined by spaces, the count, the first line), so
/// what the client said is in the log. Nothing when there was no such line.
void warnUnrecognised(Logger* logger, const std::vector<std::string>& args,
                      const OutputTally& tally);

}  // namespace corvane::verify
