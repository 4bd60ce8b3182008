// The hidden flags of the real commands, and the program they describe.
#include <gtest/gtest.h>

#include <set>

#include "cmd/app.h"
#include "cmd/run.h"
#include "util/strings.h"

namespace corvane::cmd {
namespace {

// What one in-process run returned and wrote, with the two streams kept apart so that a test can
// tell which one was used.
struct Ran {
  Status status;
  std::string out;
  std::string err;
};

Ran runWith(const std::vector<std::string>& args) {
  StringWriter out;
  StringWriter err;
  Status s = run(args, out, err);
  return {std::move(s), out.text(), err.text()};
}

// An empty ends fits any output, so those cases check the beginning only. The completion cases
// show that a partial word is answered with the flags it begins, and that a flag awaiting a file
// name is answered with ":files" instead of a list.
TEST(CommandHiddenFlags, WriteToStandardOutputForEveryCommand) {
  const struct {
    std::vector<std::string> args;
    const char* starts;
    const char* ends;
  } cases[] = {
      {{"--help-man"}, ".\\\" The manual page of corvane; corvane --help-man writes it.\n", ""},
      {{"seed", "--help-man"}, ".\\\" The manual page of corvane", ""},
      {{"discover", "--help-long"},
       "usage: corvane discover --paths=PATHS --output=OUTPUT [<flags>]\n",
       ""},
      {{"--input", "x", "--help-long"}, "usage: corvane [<flags>]\n", ""},
      {{"paths", "--completion-script-bash"},
       "# bash completion for corvane",
       "\ncomplete -F _corvane corvane\n"},
      {{"--completion-script-zsh"}, "#compdef corvane\n", "  compdef _corvane corvane\nfi\n"},
      {{"--completion-bash", ""}, "paths\ndiscover\nseed\n", ""},
      {{"--completion-bash", "seed", "--ch"}, "--checkpoint\n", ""},
      {{"--completion-bash", "discover", "--paths", "x", "--o"}, "--output\n", ""},
      {{"--completion-bash", "discover", "--paths", ""}, ":files\n", ""},
      {{"--completion-bash", "--dis"},
       "--discover-input\n--discover-only\n--discover-workers\n",
       ""},
  };
  for (const auto& c : cases) {
    const Ran r = runWith(c.args);
    const std::string shown = join(c.args, " ");
    ASSERT_TRUE(r.status) << shown << ": " << r.status.error().text();
    EXPECT_TRUE(r.out.starts_with(c.starts)) << shown << "\n" << r.out;
    EXPECT_TRUE(r.out.ends_with(c.ends)) << shown << "\n" << r.out;
    EXPECT_EQ(r.err, "") << shown;
  }
}

// The combined mode has no command word, so it appears as "=corvane", after the three commands
// that have one.
TEST(Program, ListsTheCommandsInDispatchOrderWithTheUsageTextsSummaries) {
  StringWriter out;
  StringWriter err;
  const cli::Program p = describeProgram(out, err);
  std::vector<std::string> names;
  for (const cli::ProgramCommand& c : p.commands) {
    names.push_back(c.word + "=" + c.app->name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"paths=corvane paths", "discover=corvane discover",
                                             "seed=corvane seed", "=corvane"}));
  // The long help's list of commands is the usage text's.
  const Ran r = runWith({"--help-long"});
  const std::string usage(usageText());
  // The cut starts at the line feed before "  paths" and stops before the blank line that precedes
  // "Run". Keeping the leading line feed lets the list follow "Commands:" directly in the search
  // below.
  const std::string list =
      usage.substr(usage.find("\n  paths"), usage.find("\n\nRun") - usage.find("\n  paths"));
  EXPECT_NE(r.out.find("\nCommands:" + list + "\n\nFlags:\n"), std::string::npos) << r.out;
}

TEST(Program, CompletesFileNamesForTheFlagsThatNameFiles) {
  StringWriter out;
  StringWriter err;
  const cli::Program p = describeProgram(out, err);
  // The sets stand in the order of p.commands: paths, discover, seed, then the combined mode. A
  // command added or moved there needs the same change here.
  const std::vector<std::set<std::string>> want = {
      {"output", "dvbin"},
      {"paths", "output", "dvbin"},
      {"input", "dvbin", "checkpoint"},
      {"input", "dvbin", "checkpoint", "discover-input", "generate-depot-paths"},
  };
  // The loop indexes both lists with the same i, so unequal sizes have to end the test first.
  ASSERT_EQ(p.commands.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Sets leave the order of the flags open, but a missing or an extra name still fails the
    // comparison.
    std::set<std::string> got;
    for (const cli::Flag* f : p.commands[i].app->flags()) {
      if (f->takesPath()) {
        got.insert(f->name());
      }
    }
    EXPECT_EQ(got, want[i]) << p.commands[i].app->name();
  }
}

TEST(ProgramManPage, HasEveryFlagOfEveryCommandAndTheFiles) {
  const std::string page = runWith({"--help-man"}).out;
  StringWriter out;
  StringWriter err;
  const cli::Program p = describeProgram(out, err);
  for (std::size_t i = 0; i < p.commands.size(); ++i) {
    const cli::ProgramCommand& c = p.commands[i];
    // The combined mode's application is named plain corvane, so its heading adds the summary in
    // parentheses. The others use the name alone, such as "corvane seed".
    const std::string title =
        c.app->name() + (c.word.empty() ? " (" + c.summary + ")" : std::string());
    const std::size_t from = page.find("\n.SS \"" + title + "\"\n");
    ASSERT_NE(from, std::string::npos) << p.commands[i].app->name();
    // A section runs up to the next line that starts with .S, be it .SS or .SH, and from + 1 steps
    // past the section's own heading. If none follows, substr stops at the end of the page.
    const std::size_t to = page.find("\n.S", from + 1);
    const std::string section = page.substr(from, to - from);
    for (const cli::Flag* f : p.commands[i].app->flags()) {
      std::string name;
      // Hyphens are escaped in the manual page, so dry-run is looked for as \fB\-\-dry\-run\fR.
      // The closing \fR keeps a longer flag that begins with the same name from counting as a
      // match.
      for (const char letter : f->name()) {
        name += letter == '-' ? std::string("\\-") : std::string(1, letter);
      }
      EXPECT_NE(section.find("\\fB\\-\\-" + name + "\\fR"), std::string::npos)
          << p.commands[i].app->name() << " --" << f->name();
    }
  }
  // The names are written as they stand in the page source, with escaped hyphens but plain stars.
  for (const char* file :
       {"INPUT.corvane.json", "INPUT.corvane.json.lock", ".corvane\\-paths\\-*.txt",
        ".corvane\\-discovery\\-*.txt", ".corvane\\-input\\-*.txt", ".corvane\\-*.json",
        "corvane\\-batch\\-*.txt"}) {
    EXPECT_NE(page.find(file), std::string::npos) << file;
  }
  for (const char* heading :
       {"\n.SH \"EXIT STATUS\"\n", "\n.SH \"FILES\"\n", "\n.SH \"EXAMPLES\"\n"}) {
    EXPECT_NE(page.find(heading), std::string::npos) << heading;
  }
}

// Each line of an example is run through the real parser with --help added, so its flags are read
// but the command's work is not started.
TEST(ProgramManPage, ExamplesAreCommandLinesTheCommandsAccept) {
  StringWriter out;
  StringWriter err;
  const cli::Program p = describeProgram(out, err);
  int lines = 0;
  for (const cli::ManualSection& s : p.sections) {
    for (const cli::ManualExample& e : s.examples) {
      for (const std::string_view line : split(e.command, '\n')) {
        std::vector<std::string> args;
        for (const std::string_view word : fieldsAscii(line)) {
          args.emplace_back(word);
        }
        ASSERT_EQ(args.front(), "corvane") << line;
        // run takes the arguments without the program name.
        args.erase(args.begin());
        // Reading stops at an unknown flag or a stray word before --help
        // is looked at.
        args.emplace_back("--help");
        const Ran r = runWith(args);
        ASSERT_TRUE(r.status) << line << ": " << r.status.error().text();
        EXPECT_TRUE(r.err.starts_with("usage: corvane")) << line;
        ++lines;
      }
    }
  }
  // Without this lower bound the test would pass with no examples at all, since the loops would
  // have nothing to check.
  EXPECT_GE(lines, 5);
}

}  // namespace
}  // namespace corvane::cmd
