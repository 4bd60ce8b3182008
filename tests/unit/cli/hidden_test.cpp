// The hidden flags as the parser reads them, and what they write: the long
// help, the manual page, the completion scripts and candidates.
#include <gtest/gtest.h>

#include <optional>

#include "cli/app.h"
#include "cli/describe.h"

namespace corvane::cli {
namespace {

// A small program: a fallback parser that takes every other first argument,
// and one command "run" with a required file flag.
struct Tool {
  // The writers come before the parsers because members are built in order and both parsers are
  // handed help. Keeping out apart from help lets a test tell which of the two a flag wrote to.
  StringWriter help;
  StringWriter out;
  std::string input;
  std::string file;
  std::string port;
  std::int64_t count = 0;
  Duration wait{};
  bool resume = false;
  bool debug = false;
  // Both parsers are bound to members of this object, and program() hands out their addresses, so
  // a Tool has to stay where it was built; the tests make one in place for each use.
  App main{"tool", "Does things.", help};
  App run{"tool run", "Runs.", help};

  Tool() {
    // Both parsers get the same shared flags, so the tests can ask either one for help, version or
    // completion.
    for (App* app : {&main, &run}) {
      app->setHelpShort('h');
      app->setVersion("tool, version v1", 'V');
      // The description is passed as a function, not as a finished value, so it can be set before
      // the flags below are registered. It captures this, which ties the parser to this object.
      app->setHiddenFlags(out, [this] { return program(); });
    }
    main.textFlag("file", "A file", file).pathValue();
    main.switchFlag("debug", "Debug", debug);
    // pathValue is what makes completion offer file names for the value; port has no such mark and
    // gets no candidates.
    run.textFlag("input", "Input file", input).required().pathValue();
    run.textFlag("port", "Server [host:port]", port).shortName('p');
    run.integerFlag("count", "Count", count).defaultValue("10");
    run.durationFlag("wait", "Wait", wait).defaultValue("30s");
    run.switchFlag("resume", "Resume", resume);
  }

  // The returned Program points at the parsers without owning them, so it must not outlive this
  // Tool. The empty word marks the fallback, and the order of the two entries is the order in
  // which the manual page lists them.
  [[nodiscard]] Program program() const {
    Program p;
    p.name = "tool";
    p.version = "v1";
    p.commands = {{.word = "run", .summary = "Run it.", .text = "Runs `--input`.", .app = &run},
                  {.word = "", .summary = "all at once", .text = "", .app = &main}};
    return p;
  }
};

// Between --help and a hidden flag the first one given decides, while -V wins from either side.
// Unknown flags and stray words still fail, as they do with --help, and a hidden flag takes no
// value and has no "--no-" form. In the last row the unknown flag and the "@" are passed over, but
// -V counts as already given, so --version is missing between --help and --input.
TEST(HiddenFlags, AreReadLikeHelp) {
  const struct {
    std::vector<std::string> args;
    const char* out;   // the start of standard output
    const char* help;  // the start of the help writer's text
    std::optional<std::string> message;
  } cases[] = {
      {{"--help-man"}, ".\\\" The manual page of tool", "", {}},
      // Required flags and bad values are checked only after the help.
      {{"--count=x", "--help-long"}, "usage: tool run --input=INPUT [<flags>]\n", "", {}},
      {{"--help", "--help-man"}, "", "usage: tool run", {}},
      {{"--help-man", "--help"}, ".\\\"", "", {}},
      {{"--completion-script-bash"}, "# bash completion for tool", "", {}},
      {{"--completion-script-zsh"}, "#compdef tool\n", "", {}},
      {{"--help-man", "-V"}, "", "tool, version v1\n", {}},
      {{"-V", "--completion-script-zsh"}, "", "tool, version v1\n", {}},
      {{"--bogus", "--help-man"}, "", "", "unknown long flag '--bogus'"},
      {{"--help-man", "stray"}, "", "", "unexpected stray"},
      {{"--help-man=1"}, "", "", "unexpected 1"},
      {{"--no-help-man"}, "", "", "unknown long flag '--no-help-man'"},
      // The words after --completion-bash are data, read no further.
      {{"--completion-bash", "--co"}, "--count\n", "", {}},
      {{"--completion-bash", "--bogus", "@", "-V", ""}, "--help\n--input\n", "", {}},
  };
  for (const auto& c : cases) {
    // The writers collect text, so each case needs a Tool of its own.
    Tool t;
    const Result<Outcome> r = t.run.parse(c.args);
    // Labels a failing case with its first and last argument; this needs at least one argument in
    // each row.
    const std::string shown = c.args[0] + " " + c.args.back();
    if (c.message) {
      ASSERT_FALSE(r) << shown;
      EXPECT_EQ(r.error().text(), *c.message) << shown;
    } else {
      ASSERT_TRUE(r) << shown << ": " << r.error().text();
      EXPECT_EQ(*r, Outcome::Exit) << shown;
    }
    // An empty expected start matches any text, so the check after it is what demands that nothing
    // was written there. The same pair follows for the help writer.
    EXPECT_TRUE(t.out.text().starts_with(c.out)) << shown << "\n" << t.out.text();
    EXPECT_EQ(*c.out == '\0', t.out.text().empty()) << shown;
    EXPECT_TRUE(t.help.text().starts_with(c.help)) << shown << "\n" << t.help.text();
    EXPECT_EQ(*c.help == '\0', t.help.text().empty()) << shown;
  }
}

TEST(HiddenFlags, StayOutOfTheHelpAndDescribeThisParserWhenAlone) {
  Tool t;
  for (const HiddenFlag& h : hiddenFlags()) {
    EXPECT_EQ(t.run.help().find("\n  --" + std::string(h.name)), std::string::npos) << h.name;
    // The help row does mention --help-long and --help-man, but completion is named nowhere in it,
    // so here the bare prefix can be searched for.
    EXPECT_EQ(t.run.help().find("--completion"), std::string::npos);
  }

  // Without a program and a writer of their own, they write to the help
  // writer and know this parser only.
  StringWriter help;
  std::string name;
  App alone("solo", "Alone.", help);
  alone.textFlag("name", "Name", name);
  // The empty word after the flag is the one being completed, so every flag this parser shows in
  // its help is a candidate.
  ASSERT_TRUE(alone.parse({"--completion-bash", ""}));
  EXPECT_EQ(help.text(), "--help\n--name\n");
}

TEST(Completion, GivesCandidatesForTheWordsTypedSoFar) {
  using Words = std::vector<std::string>;
  // Stands for "complete a file name here": where a file is expected, this constant is the one
  // candidate returned, in place of real names.
  const std::string files(kFileCandidates);
  // The last word is the one being typed and the words before it are complete. A flag counts as
  // given in any form, so "-pb" removes --port and "--no-resume" removes --resume. The "--no-"
  // form is not offered for a bare "--" but appears once the word starts with "--no". Bash splits
  // words at the equals sign, so "--input=re" can arrive as three words or as one. A switch takes
  // no value, so after --resume the remaining flags are offered.
  const struct {
    Words words;
    Words candidates;
  } cases[] = {
      // The first word: command words, or the fallback's flags after a dash.
      {{}, {"run"}},
      {{""}, {"run"}},
      {{"r"}, {"run"}},
      {{"x"}, {}},
      {{"--"}, {"--help", "--version", "--file", "--debug"}},
      {{"--f"}, {"--file"}},
      {{"--debug", "--f"}, {"--file"}},
      // A command's flags, less those already given (each may be given once).
      {{"run", ""}, {"--help", "--version", "--input", "--port", "--count", "--wait", "--resume"}},
      {{"run", "--input", "a", "-pb", "--no-resume", "--"},
       {"--help", "--version", "--count", "--wait"}},
      {{"run", "--input=a", "--in"}, {}},
      {{"run", "--no"}, {"--no-resume"}},
      {{"run", "--no-r"}, {"--no-resume"}},
      {{"run", "stray"}, {}},
      {{"run", "--", ""}, {}},
      // Values: file names for a file flag, nothing for the others, in each
      // form bash hands over.
      {{"run", "--input", ""}, {files}},
      {{"run", "--input", "re"}, {files}},
      {{"run", "--input", "="}, {files}},
      {{"run", "--input", "=", "re"}, {files}},
      {{"run", "--input=re"}, {files}},
      {{"run", "-p", ""}, {}},
      {{"run", "--count", "="}, {}},
      {{"run", "--wait", ""}, {}},
      {{"--file", ""}, {files}},
      {{"run", "--resume", ""}, {"--help", "--version", "--input", "--port", "--count", "--wait"}},
  };
  for (const auto& c : cases) {
    Tool t;
    std::string shown;
    for (const std::string& w : c.words) {
      // The brackets make empty words visible: "run" and an empty word show as [run][].
      shown += "[" + w + "]";
    }
    EXPECT_EQ(completeWords(t.program(), t.main, c.words), c.candidates) << shown;
  }
  // A command's own parser completes its own words.
  Tool t;
  // Here the words do not start with "run", since the parser passed in is already the command's
  // own.
  EXPECT_EQ(completeWords(t.program(), t.run, {"--i"}), (Words{"--input"}));
}

// The whole text is compared, so a change to the shared syntax notes has to be made here too.
// Under each description comes a line on the value: its kind, then whether it is required or what
// its default is.
TEST(LongHelp, AddsEachFlagsValueSyntaxAndTheCommandList) {
  Tool t;
  EXPECT_EQ(renderLongHelp(t.run, t.program()),
            "usage: tool run --input=INPUT [<flags>]\n"
            "\n"
            "Runs.\n"
            "\n"
            "Flags:\n"
            "  -h, --help         Show context-sensitive help (also try --help-long and\n"
            "                     --help-man).\n"
            "  -V, --version      Show application version.\n"
            "      --input=INPUT  Input file\n"
            "                     A file name. Required.\n"
            "  -p, --port=PORT    Server [host:port]\n"
            "                     Text.\n"
            "      --count=10     Count\n"
            "                     A number, cut toward zero to a whole number (1e4 is 10000).\n"
            "                     Default: 10.\n"
            "      --wait=30s     Wait\n"
            "                     A duration such as 90s, 1h30m or 1.5h. Default: 30s.\n"
            "      --resume       Resume\n"
            "                     A switch, off unless given; --no-resume clears it.\n"
            "\n"
            "Flag syntax:\n"
            "  A flag's value is the next argument or follows an equals sign in the same\n"
            "  argument (--name=value); a value that begins with a dash, such as a negative\n"
            "  number, must follow the equals sign. A short form takes the next argument or\n"
            "  the rest of its own (-pvalue).\n"
            "\n"
            "  Flags cannot be abbreviated and each may be given once. A switch is set by\n"
            "  --name and cleared by --no-name. There are no positional arguments; -- ends\n"
            "  the flags.\n"
            "\n"
            "  An argument @FILE is replaced by the lines of FILE, one argument a line; empty\n"
            "  lines and lines that begin with # are skipped, and FILE may name further files\n"
            "  the same way.\n"
            "\n"
            "  Numbers take any decimal form and are cut toward zero (1e4 is 10000, 2.9 is\n"
            "  2). Durations are a number and a unit, or several: 90s, 1h30m, 1.5h, 2d12h;\n"
            "  the units are ns, us, ms, s, m, h, d (24 hours) and w (7 days).\n"
            "\n"
            "  No flag reads an environment variable.\n"
            "\n");
  // The parser of the first argument lists the commands.
  EXPECT_NE(renderLongHelp(t.main, t.program()).find("\nCommands:\n  run   Run it.\n\nFlags:\n"),
            std::string::npos);
}

// The text of a manual page from the line that begins with start up to the
// next line that begins with one of the ends.
std::string part(const std::string& page, const std::string& start,
                 const std::vector<std::string>& ends) {
  // Looks for the line feed as well, so that start matches at the beginning of a line and not
  // inside one. The first line of the page has none before it and cannot be found this way.
  const std::size_t from = page.find("\n" + start);
  if (from == std::string::npos) {
    // An empty result makes the checks that look for text in the section fail, and those come
    // before the check that a flag is absent.
    return "";
  }
  std::size_t to = page.size();
  for (const std::string& e : ends) {
    // The search begins after the line feed that opens the section, so the section's own heading
    // cannot end it even when it starts with ".SS" too. When an end is not found, npos is the
    // larger value and the limit stays as it was.
    to = std::min(to, page.find("\n" + e, from + 1));
  }
  // The length takes in the line feed before the next heading, so a section ends with a complete
  // line. At the end of the page it is one too many, which substr cuts off.
  return page.substr(from + 1, to - from);
}

// Checks the parts of the page one by one. In the NAME line the description "Does things." becomes
// "does things", and in the synopsis a required flag is spelled out while the optional ones are
// summed up as flags.
TEST(ManPage, ListsEveryCommandWithEveryFlagInRoff) {
  Tool t;
  Program p = t.program();
  // Holds the three things roff would misread or that need an escape: a dot at the start of a
  // line, a backslash and a character beyond ASCII.
  p.overview = {".leading dot, a back\\slash and \xC2\xB5s"};
  p.sections = {{.title = "FILES",
                 .paragraphs = {},
                 .entries = {{"`~/.toolrc`", "Never read."}},
                 .examples = {{"Run it:", "tool run --input a.txt\ntool --debug"}}}};
  const std::string page = renderManPage(p);
  EXPECT_TRUE(
      page.starts_with(".\\\" The manual page of tool; tool --help-man writes it.\n"
                       ".TH \"TOOL\" 1 \"\" \"tool v1\" \"User Commands\"\n"
                       ".SH NAME\n"
                       "tool \\- does things\n"
                       ".SH SYNOPSIS\n"
                       ".nf\n"
                       "\\fBtool run\\fR \\fB\\-\\-input\\fR=\\fIINPUT\\fR [\\fIflags\\fR]\n"
                       "\\fBtool\\fR [\\fIflags\\fR]\n"
                       ".fi\n"))
      << page;

  // Cut out first, so that a tag found below is known to belong to this command and not to another
  // section.
  const std::string run = part(page, ".SS \"tool run\"", {".SS", ".SH"});
  // Unlike the plain help, the value names here give the kind and not the default: N for the count
  // and DURATION for the wait. Descriptions gain a full stop, and hyphens in flag names are
  // escaped.
  for (const char* tag :
       {"\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n",
        "\\fB\\-\\-input\\fR=\\fIINPUT\\fR\nInput file.\nA file name. Required.\n",
        "\\fB\\-p\\fR, \\fB\\-\\-port\\fR=\\fIPORT\\fR\n", "\\fB\\-\\-count\\fR=\\fIN\\fR\n",
        "\\fB\\-\\-wait\\fR=\\fIDURATION\\fR\n",
        "\\fB\\-\\-resume\\fR\nResume.\nA switch, off unless given; "
        "\\-\\-no\\-resume clears it.\n"}) {
    EXPECT_NE(run.find(std::string(".TP\n") + tag), std::string::npos) << tag << "\n" << run;
  }
  // The backquotes in the command's text turn into bold type.
  EXPECT_NE(run.find(".PP\nRuns \\fB\\-\\-input\\fR.\n"), std::string::npos) << run;
  // The fallback has no word to name it, so its heading carries the summary in parentheses.
  const std::string main = part(page, ".SS \"tool (all at once)\"", {".SS", ".SH"});
  EXPECT_NE(main.find(".TP\n\\fB\\-\\-file\\fR=\\fIFILE\\fR\n"), std::string::npos) << main;
  // Flags of "run" must not leak into the fallback's section.
  EXPECT_EQ(main.find("\\-\\-input"), std::string::npos) << main;

  // Text lines never begin with a control character; backslashes and
  // characters beyond ASCII become escapes; prose hyphens stay hyphens.
  EXPECT_NE(page.find("\n\\&.leading dot, a back\\(rsslash and \\[u00B5]s\n"), std::string::npos);
  EXPECT_NE(page.find("\nShow context-sensitive help"), std::string::npos);

  // The hidden flags, which the help leaves out, are documented in a section of their own.
  EXPECT_NE(
      part(page, ".SH \"HELP AND COMPLETION\"", {".SH"}).find(".TP\n\\fB\\-\\-help\\-man\\fR\n"),
      std::string::npos);
  // Entries come before examples, whatever their kind. Each line of a command is set in bold by
  // itself, inside a block whose line breaks are kept.
  EXPECT_EQ(part(page, ".SH \"FILES\"", {".SH"}),
            ".SH \"FILES\"\n"
            ".TP\n\\fB~/.toolrc\\fR\nNever read.\n"
            ".PP\nRun it:\n.PP\n.RS 4\n.nf\n"
            "\\fBtool run \\-\\-input a.txt\\fR\n\\fBtool \\-\\-debug\\fR\n"
            ".fi\n.RE\n");
}

// Both scripts are built from the same Program as the help. The zsh one carries the flags
// themselves, while the bash one calls the program back with --completion-bash and asks for
// candidates.
TEST(CompletionScripts, ComeFromTheFlagTables) {
  Tool t;
  const std::string zsh = zshCompletionScript(t.program());
  // Each flag once per form; value flags say how their value completes;
  // brackets and quotes in help texts are escaped.
  EXPECT_NE(zsh.find("_tool_cmd_run() {\n  _arguments -S \\\n"
                     "    '(- *)-h[Show context-sensitive help (also try --help-long and "
                     "--help-man).]' \\\n"),
            std::string::npos)
      << zsh;
  // The short and the long form of a flag are separate entries, and the list in parentheses makes
  // each rule out the other once one is typed. A file value completes through _files; text,
  // numbers and durations get a label and no candidates. The square brackets in the help for port
  // are escaped because brackets delimit the description.
  for (const char* spec :
       {"    '--input=[Input file]:file:_files' \\\n",
        "    '(-p --port)-p+[Server \\[host:port\\]]:text: ' \\\n",
        "    '(-p --port)--port=[Server \\[host:port\\]]:text: ' \\\n",
        "    '--count=[Count]:number: ' \\\n", "    '--wait=[Wait]:duration: ' \\\n",
        "    '--resume[Resume]'\n}\n", "    'run:Run it.'\n", "      (run)\n", "  _tool_cmd\n}\n",
        "  compdef _tool tool\n"}) {
    EXPECT_NE(zsh.find(spec), std::string::npos) << spec;
  }
  const std::string bash = bashCompletionScript(t.program());
  // Passes the words after the program name up to the one at the cursor. For "tool run --i"
  // COMP_CWORD is 2, so the slice is "run" and "--i", the form completeWords expects.
  EXPECT_NE(bash.find("--completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\""), std::string::npos);
  // The registration is the last line, after the function it names.
  EXPECT_TRUE(bash.ends_with("\ncomplete -F _tool tool\n")) << bash;
}

}  // namespace
}  // namespace corvane::cli
