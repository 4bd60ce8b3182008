// The program as its manual page and its shell completion describe it: the
// command table's parsers and texts, and the manual's sections that no
// command carries.
#include <memory>

#include "cmd/app.h"
#include "cmd/command_table.h"

namespace corvane::cmd {

namespace {

// The variables the described parsers' flags are bound to, and the parsers.
struct Described {
  // Declared before apps because the parsers' flags refer to these fields: members are destroyed
  // in reverse order, so the parsers go first. Once a parser is built, this record must stay at
  // its address, which is why describeProgram creates it on the heap.
  CommandOptions options;
  // The program keeps plain pointers to these elements, so nothing may be added, removed or
  // reordered once the description is complete.
  std::vector<cli::App> apps;
};

// One element is one paragraph. Neighbouring string literals join into one string and a comma ends
// it, so a dropped comma silently merges two paragraphs, and a literal without a trailing blank
// runs two words together. The text repeats facts held elsewhere as plain strings, such as the
// `Wrote N depot paths to FILE` line that runPathsJob formats and the names of the flags. No
// compiler check ties them together, so a change there needs a change here.
const std::vector<std::string> kOverview = {
    "It never talks to the server itself: every question and every request goes through the "
    "server's command-line client `dv`, which it starts as a child process with `-p PORT` and "
    "`-u USER` in front of the client's arguments when `--dvport` and `--dvuser` are given.",
    "The work falls into three phases, one command each. `paths` writes a depot path list file "
    "of path specs small enough to be scanned one at a time; `discover` scans them in parallel "
    "for revisions whose archive is missing or bad and writes a revision list file; `seed` "
    "submits that file to the replica in batches, waits whenever the replica's pull queue is "
    "above a threshold, and records its progress in a checkpoint file so that a long run can "
    "stop and resume. A first argument that names none of the commands selects the combined "
    "mode, which takes the flags of all three phases at once.",
    "`corvane`, `corvane help` and `corvane --help` list the commands; `corvane COMMAND --help` "
    "shows the flags of one command and `--version` the version of the program.",
    "Standard output carries only the result line of `paths` and `discover`, `Wrote N depot "
    "paths to FILE` or `Wrote N missing revisions to FILE`. Help, version text, log lines and "
    "the final failure go to standard error. Each log line carries the keys time, level and "
    "msg; `--debug` adds a line for every client command.",
    "On a terminal every command keeps a status line at the bottom of standard error: how far "
    "the phase is, what it waits for, its time so far and an estimate of the time left. It is "
    "erased before each log line and drawn again after it, and left as a summary when the phase "
    "ends. `--no-progress` turns it off, `--progress` draws it into a pipe or a file too. For a "
    "log that nobody watches, `--progress-every 10m` logs a `Progress` line with the same "
    "figures every ten minutes and one with the totals, the time taken and the mean rate when "
    "the phase ends. The other log lines are the same either way. While `seed` waits, a pull "
    "queue that has not shrunk in 10 polls gets one warning: failed transfers stay in the queue "
    "until they are dealt with on the replica.",
    "Each client runs with everything it starts in a process group of its own (on Windows a "
    "job object) and without a terminal, so a wrapper script around `dv` is fine: a time limit, "
    "a failure elsewhere, an interrupt and the client's own end stop all of it. A client that "
    "would ask its user for something fails instead.",
};

// Builds the sections afresh on each call. A section here fills one of paragraphs, entries and
// examples and leaves the other two explicitly empty. Designated initializers must follow the
// order in which the members are declared, so a new field has to go into its proper place.
std::vector<cli::ManualSection> sections() {
  // The entries pair a status with its meaning. The signal row lists 128 plus the signal's number
  // in the order SIGINT, SIGTERM, SIGHUP: 128 + 2 = 130, 128 + 15 = 143 and 128 + 1 = 129. Another
  // handled signal would need its sum and its name added at the same position in both lists.
  cli::ManualSection exit{.title = "EXIT STATUS",
                          .paragraphs = {},
                          .entries =
                              {
                                  {"0",
                                   "Success, and the list of commands, `--help`, "
                                   "`--version` and the flags that write the manual page "
                                   "and the completion scripts."},
                                  {"1",
                                   "Any failure, a failed write to standard output or "
                                   "standard error included. Its message is the last line on "
                                   "standard error; a rejected command line writes no log "
                                   "line."},
                                  {"130, 143, 129",
                                   "Stopped by SIGINT, SIGTERM or SIGHUP (128 and the signal's "
                                   "number, as the shell shows it): corvane has ended its "
                                   "clients and removed its temporary files, and ends by the "
                                   "signal itself after one line on standard error, such as "
                                   "`stopped by SIGINT`; for `seed` the line tells whether "
                                   "`--resume` continues from the checkpoint, for `discover` "
                                   "whether it continues from the journal. A second signal "
                                   "during that clean-up ends it at once. A signal that the "
                                   "parent left ignored, as `nohup` does SIGHUP, stays ignored. "
                                   "On Windows, Ctrl-C, "
                                   "Ctrl-Break and closing the console do the same, with the "
                                   "exit code 0xC000013A."},
                              },
                          .examples = {}};
  // The `-p` and `-u` named here are the short names that addClientFlags gives to `--dvport` and
  // `--dvuser`. The statement that no flag reads the environment covers the whole program, so a
  // flag that takes its default from a variable would make this section wrong.
  cli::ManualSection environment{
      .title = "ENVIRONMENT",
      .paragraphs = {"No flag reads an environment variable. The client `dv` inherits the "
                     "environment and the working directory, so its own settings (server "
                     "address, user, login ticket) apply unless `-p` or `-u` is given."},
      .entries = {},
      .examples = {}};
  // The capitals in the file names stand for the user's own paths. With `--input revs.txt` the
  // checkpoint is revs.txt.corvane.json and its lock revs.txt.corvane.json.lock; with `discover -o
  // revs.txt` the journal is .revs.txt.corvane-journal, with a leading dot. The names, the JSON
  // keys and the limit of 30,000 bytes are typed out here and not taken from shared constants, so
  // they have to be kept in step by hand. Users rely on this section to decide which leftovers
  // they may delete, so the notes on when a file may go matter as much as the names.
  cli::ManualSection files{
      .title = "FILES",
      .paragraphs = {},
      .entries =
          {
              {"depot path list file (`paths --output`, `discover --paths`)",
               "One entry a line: a depot path spec such as //depot/dir/..., or for a stream "
               "depot several specs separated by blanks, each line at most 30,000 bytes "
               "unless it holds a single spec. A spec that holds white space or a double "
               "quote is written in double quotes, with backslash escapes for the quote, the "
               "backslash and control characters: \"//depot/dir one/...\". Blank lines are "
               "skipped; every other field must be a spec beginning with //, so a comment "
               "line is refused."},
              {"revision list file (`discover --output`, `seed --input`)",
               "One depot revision a line, such as //depot/dir/a.c#3; the path may hold "
               "blanks. The seed phase also takes lines with blanks around them and skips "
               "blank lines; any other line ends the run."},
              {"list files and argument files",
               "UTF-8 text; a byte-order mark at the start is skipped. UTF-16 text and NUL "
               "bytes in a spec, a revision or an argument are refused."},
              {"`INPUT.corvane.json`",
               "The checkpoint of seeding from INPUT, unless `--checkpoint` names another file: "
               "a JSON object with the keys input (the absolute path of INPUT), offset, "
               "lines_read, processed, batches, updated_at and completed_at. It is written after "
               "every batch and when the input is done; `--resume` reads it and refuses it when "
               "it belongs to another input."},
              {"`INPUT.corvane.json.lock`",
               "Beside the checkpoint: the lock a seed run holds on it while it runs, so that a "
               "second run on the same checkpoint fails at once. The system releases it when "
               "the run ends, however it ends; the empty file stays and can be deleted when no "
               "run is going."},
              {"`.OUTPUT.corvane-journal`",
               "Beside the revision list OUTPUT while `discover` writes it: every path list line "
               "whose scan succeeded, with its revisions, and the path list (absolute path, "
               "size, modification time) and output it belongs to. Removed when the output is "
               "published; kept by a run that fails or is stopped, for `--resume`, which refuses "
               "it when the path list has changed. Delete it to start afresh; a run without "
               "`--resume` replaces it with a warning."},
              {"`.corvane-paths-*.txt`, `.corvane-discovery-*.txt`, `.corvane-input-*.txt`, "
               "`.corvane-*.json`",
               "Temporary files in the directory of the depot path list, the revision list and "
               "the checkpoint being written. Each is renamed onto its target once complete, so "
               "no reader sees a partly written file, and removed on a failure. A process that "
               "was killed may leave one behind; it can be deleted."},
              {"`corvane-batch-*.txt`",
               "In the system's temporary directory: the revisions of one batch, handed to the "
               "client with `-x`, removed when the batch's command has ended."},
          },
      .examples = {}};
  // Each pair is an explanation and the command text, where a newline separates commands. In the
  // first example the files chain the steps: paths.txt is written by `paths` and read by
  // `discover`, and revs.txt is written by `discover` and read by `seed`. The dry run names its
  // own checkpoint because a dry run records batches too and would otherwise write to
  // revs.txt.corvane.json, the file a real run resumes from. The last example has no command word,
  // so its first argument, `--discover-input`, selects the combined mode; there revs.txt is the
  // output of the discovery and the input of the seeding.
  cli::ManualSection examples{
      .title = "EXAMPLES",
      .paragraphs = {},
      .entries = {},
      .examples = {
          {"Seed a new or damaged replica from scratch: generate the path list, find the missing "
           "revisions, then submit them.",
           "corvane paths -o paths.txt\n"
           "corvane discover --paths paths.txt -o revs.txt\n"
           "corvane seed --input revs.txt"},
          {"Read and check the batches without running the client, keeping the real "
           "checkpoint untouched:",
           "corvane seed --input revs.txt --dry-run --checkpoint dry-run.json"},
          {"Continue a run that stopped, after the batches its checkpoint records:",
           "corvane seed --input revs.txt --resume"},
          {"Continue a discovery that failed or was stopped, scanning only the lines its "
           "journal does not record:",
           "corvane discover --paths paths.txt -o revs.txt --resume"},
          {"Smaller batches and a shorter queue for a busy replica, with its address and user:",
           "corvane seed --input revs.txt --batch-size 2000 --max-pull-queue 20000 -p "
           "replica:1666 -u admin"},
          {"Keep seeding from a revision list that another job appends to:",
           "corvane seed --input revs.txt --follow --poll-interval 1m"},
          {"Discover and seed in one run:", "corvane --discover-input paths.txt --input revs.txt"},
      }};
  // The runbook's path is plain text relative to the installation prefix; nothing here opens the
  // file or checks that it exists.
  cli::ManualSection seeAlso{
      .title = "SEE ALSO",
      .paragraphs = {"The runbook, share/doc/corvane/runbook.md, walks through seeding a "
                     "replica and tells what every failure message means and what to do."},
      .entries = {},
      .examples = {}};
  // This order is the order of the sections in the program's description. The braces copy the five
  // sections into the vector.
  return {exit, environment, files, examples, seeAlso};
}

}  // namespace

// Builds the description from the same parsers the commands use, so flags and help texts cannot
// drift apart from what is accepted. It calls the parser member of the table's entries but not
// run, so no command starts and no argument is parsed. The parsers are built on out and err, so
// both writers should live as long as the returned program.
cli::Program describeProgram(Writer& out, Writer& err) {
  // On the heap and shared, so that the options and parsers keep their addresses after this
  // function returns.
  auto d = std::make_shared<Described>();
  const std::span<const CommandEntry> table = commandTable();
  // The parsers are addressed from the program, so the vector must not grow
  // after the first one is in.
  d->apps.reserve(table.size());
  cli::Program program;
  program.name = std::string(kProgramName);
  program.version = programVersion();
  program.overview = kOverview;
  // The commands keep the table's order, which puts the combined mode last with an empty word.
  // Whoever reads the description must expect that empty word.
  for (const CommandEntry& c : table) {
    // emplace_back returns a reference to the element in its final place, so its address can be
    // stored. The loop adds one parser for each entry: with a table of four, four places are
    // reserved and four are filled, and no reallocation moves the earlier ones. Adding a further
    // parser outside the table would break that count.
    const cli::App& app = d->apps.emplace_back(c.parser(d->options, out, err));
    // The three texts are copied into strings of the program's own, while app is a pointer that
    // owns nothing and depends on the owner set below.
    program.commands.push_back({.word = std::string(c.word),
                                .summary = std::string(c.summary),
                                .text = std::string(c.text),
                                .app = &app});
  }
  program.sections = sections();
  // Ties the parsers' lifetime to the program, without which the app pointers would dangle on
  // return. The move passes on the pointer and leaves the object where it is, so the stored
  // addresses stay valid. It has to come after the loop, since d is null from here on.
  program.owner = std::move(d);
  return program;
}

}  // namespace corvane::cmd
