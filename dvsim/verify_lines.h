#pragma once
// The lines verify prints about one revision, written into a buffer in place
// (the report of a large verify is most of dvsim's work) or into a string.

#include <cstdint>
#include <string>
#include <string_view>

#include "dvsim/model.h"

namespace dvsim {

/// A revision verify looks at.
struct Found {
  std::uint64_t file;
  std::uint32_t rev;
  std::uint64_t index;  ///< in the revision table
  Archive archive;
  std::string_view path;
};

/// The change that made a revision (its index in the revision table): each
/// revision has a change of its own.
[[nodiscard]] inline std::uint64_t changeOf(std::uint64_t index) { return 1000 + index; }

/// Room a line about `f` needs at most, its line end not counted: the writers
/// copy fixed pieces of 16 bytes whole, so they may write past the line's end
/// within this room.
[[nodiscard]] inline std::size_t lineRoom(const Found& f) { return f.path.size() + 128; }

/// "//d/a.c#3 - MISSING!" or "- BAD!"; in the long form
/// "//d/a.c#3 - edit change 1234 (text) MISSING!", in the digest form with
/// the revision's digest before the word. Gives the end.
char* writeReport(char* p, const Found& f, VerifyForm form);

/// A revision that is fine: "//d/a.c#1 - add change 1000 (text) DIGEST" in
/// the digest form, "//d/a.c#1 - add change 1000 (text) 1200 bytes" in the
/// others; a deleting revision "//d/a.c#2 - delete change 1001 (text)".
char* writeFine(char* p, const Found& f, std::uint32_t size, VerifyForm form);

/// The report as a string, with a suffix such as " (transfer scheduled)".
[[nodiscard]] std::string reportText(const Found& f, VerifyForm form, std::string_view suffix);

}  // namespace dvsim
