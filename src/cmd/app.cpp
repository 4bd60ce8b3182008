/*
 * Builds the texts and the parser set-up that the commands share. The usage text is assembled from
 * the command table on first use, and the version text joins the program's name and version with
 * the change number and the toolchain. commandApp() puts that version text, the description and
 * the hidden flags into a parser, which each command can then extend.
 */
#include "cmd/app.h"

#include <algorithm>
#include <string>

#include "cmd/command_table.h"
#include "util/strings.h"

namespace corvane::cmd {

namespace {

// The label's colon is followed by spaces up to column 20, so the toolchain
// text starts in column 21.
constexpr std::size_t kVersionValueColumn = 20;
// The usage text's summaries start in column 14.
constexpr std::size_t kUsageSummaryColumn = 13;

// Cuts "$Change: 33957 $" down to "33957"; each end is tested by itself, so text without the
// markers passes through whole.
std::string_view changeNumber() {
  std::string_view change = kChangeKeyword;
  if (change.starts_with("$Change: ")) {
    change.remove_prefix(9);
  }
  if (change.size() >= 2 && change.ends_with(" $")) {
    change.remove_suffix(2);
  }
  return change;
}

}  // namespace

std::string_view usageText() {
  // Built once and kept for the program's lifetime, so the returned view stays valid.
  static const std::string text = [] {
    std::string t =
        "usage: corvane <command> [<flags>]\n"
        "\n"
        "Commands reflect the 3 phases of the process:\n";
    for (const CommandEntry& c : commandTable()) {
      if (!c.word.empty()) {
        std::string word(c.word);
        // Two blanks plus a word padded to 11 give 13 columns; a word of 11 or more still gets one
        // blank.
        word.resize(std::max(word.size() + 1, kUsageSummaryColumn - 2), ' ');
        t += "  " + word + std::string(c.summary) + "\n";
      }
    }
    t += "\nRun \"corvane <command> --help\" for command options.";
    return t;
  }();
  return text;
}

std::string programVersion() { return std::string("v") + CORVANE_VERSION; }

std::string VersionPrint(std::string_view program, std::string_view version) {
  std::string text(program);
  text += ", version ";
  text += version;
  text += " (change: ";
  text += changeNumber();
  text += ")\n";
  std::string label = "  compiler:";
  label.resize(std::max(label.size(), kVersionValueColumn), ' ');
  text += label;
  text += CORVANE_TOOLCHAIN;
  return std::string(trimAscii(text));
}

cli::App commandApp(std::string name, Writer& out, Writer& err) {
  // Must come before the move below, which empties name.
  std::string version = VersionPrint(name, programVersion());
  cli::App app(std::move(name), std::string(kDescription), err);
  app.setHelpShort('h');
  app.setVersion(std::move(version), 'V');
  app.setHiddenFlags(out, [&out, &err] { return describeProgram(out, err); });
  return app;
}

}  // namespace corvane::cmd
