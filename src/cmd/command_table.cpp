/*
 * Holds one constant table that ties each command's word to its summary, its manual text, the
 * function that runs it and the function that builds its parser. Other code reaches it through
 * commandTable() and walks the entries in the order written here, so that order is also the order
 * of the commands in the usage text. The entry with the empty word stands for the combined mode:
 * usageText() passes over it, since there is no word to type.
 */
#include "cmd/command_table.h"

#include <array>

#include "cmd/commands.h"

namespace corvane::cmd {

namespace {

// The array's size is deduced from the entries, so a new command needs no count changed. Within an
// entry, run and parser must belong to the same command, and the parser must bind that command's
// own member of CommandOptions; the compiler cannot notice a mix-up. The parser lambdas capture
// nothing, so they hold no state and all they use arrives as arguments. The texts spell out flag
// names and printed messages by hand, so a change to either has to be repeated here. Adjacent
// string pieces are joined without a separator, hence the blank that ends each piece before the
// next.
constexpr std::array kCommands{
    CommandEntry{
        .word = "paths",
        .summary = "Generate bounded depot paths for discovery.",
        .text = "Lists the server's local and stream depots and writes the depot path list file "
                "named by `--output`, which must not exist yet. A local depot is split into "
                "subtrees until each can be sized by `dv sizes` within `--path-timeout`; the "
                "streams of a stream depot are grouped so that each line holds about "
                "`--max-stream-files` files at most, estimated from `--stream-size-samples` "
                "random streams. `--path-workers` depots are worked on at once. Prints `Wrote N "
                "depot paths to FILE`.",
        .run = runPaths,
        .parser = [](CommandOptions& o, Writer& out,
                     Writer& err) { return pathsApp(o.paths, out, err); },
    },
    CommandEntry{
        .word = "discover",
        .summary = "Find missing archive revisions from depot paths.",
        .text = "Scans every line of the depot path list file `--paths` with one `dv verify -q "
                "--only MISSING`, `--workers` lines at once, and writes every missing or bad "
                "revision to the revision list file `--output`. The output is written only when "
                "the whole scan succeeded, and it replaces an existing file only with "
                "`--replace`. Prints `Wrote N missing revisions to FILE` with the absolute path. "
                "Each line whose scan succeeded is recorded in a journal beside the output; a "
                "run that fails or is stopped keeps it, and `--resume` then scans only the lines "
                "it does not record and writes the revisions of all of them.",
        .run = runDiscover,
        .parser = [](CommandOptions& o, Writer& out,
                     Writer& err) { return discoverApp(o.discover, out, err); },
    },
    CommandEntry{
        .word = "seed",
        .summary = "Submit missing revisions to the replica pull queue.",
        .text = "Submits the revisions of `--input` to the replica, `--batch-size` at a time, "
                "each batch in one `dv -x FILE verify -qt --only MISSING`, and after each batch "
                "polls `dv pull -lsh` every `--poll-interval` until no more than "
                "`--max-pull-queue` transfers are queued. Progress is written to the checkpoint "
                "file after every batch. `--resume` continues after the batches it records, "
                "`--max-batches` stops once that many are recorded, `--follow` waits for lines "
                "appended to the input instead of finishing, and `--dry-run` reads, checks and "
                "records the batches without running the client.",
        .run = runSeedCommand,
        .parser = [](CommandOptions& o, Writer& out,
                     Writer& err) { return seedApp(o.seed, out, err); },
    },
    CommandEntry{
        .word = "",
        .summary = "combined mode",
        .text = "Takes the flags of all three phases; the flags given choose the job. "
                "`--generate-depot-paths FILE` writes the depot path list file as `paths` does, "
                "and refuses `--discover-input`, `--discover-only`, `--resume`, `--follow` and "
                "`--dry-run`. `--input FILE --discover-input PATHS --discover-only` runs the "
                "discovery only, writing FILE. `--input FILE` seeds from FILE as `seed` does; "
                "with `--discover-input PATHS` a discovery writes FILE first (`--replace-input` "
                "lets it replace an existing one), and `--resume` and `--dry-run` are refused. "
                "Every number is checked whichever job runs.",
        .run = runLegacy,
        .parser = [](CommandOptions& o, Writer& out,
                     Writer& err) { return legacyApp(o.legacy, out, err); },
    },
};

}  // namespace

// The span points at the constant array itself, which lives as long as the program, so callers may
// keep it and references to its entries.
std::span<const CommandEntry> commandTable() { return kCommands; }

}  // namespace corvane::cmd
