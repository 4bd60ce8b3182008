// pull: the replica's pull queue. -s gives the summary line, -h human byte
// amounts, -l without -s one line per transfer not yet ended; tagged (-ztag)
// the summary is one "... key value" line per figure. A client that does not
// know -h (a setting) refuses it with its usage, as older releases do.
#include "dvsim/context.h"
#include "dvsim/replica.h"
#include "dvsim/text.h"
#include "dvsim/verify_lines.h"

namespace dvsim {

CommandResult runPull(Context& ctx) {
  const bool knowsH = !ctx.settings.pullRefusesH;
  auto flags = parseFlags(ctx.inv.args, knowsH ? "lsh" : "ls", {});
  if (!flags || !flags->operands.empty()) {
    return usageError(
        ctx, knowsH ? "pull [-l [-s] [-h]]" : "pull [-l [-s]]",
        flags ? corvane::Error(corvane::ErrorKind::Parse, "Unexpected arguments.") : flags.error());
  }
  const Store* store = TRY(ctx.store());
  const std::int64_t now = ctx.runtime.now();
  Replica replica = TRY(Replica::open(ctx.serverDir, store->revisionCount(), ctx.settings, now));
  TRY(replica.commit());
  auto bytes = [&](std::uint64_t b) {
    return flags->has('h') ? humanBytes(b, ctx.settings.pullHuman) : std::to_string(b);
  };
  if (flags->has('s') || !flags->has('l')) {
    const QueueStatus q = replica.status();
    if (ctx.inv.tagged()) {
      const std::vector<Transfer> oldest = TRY(replica.pending(1));
      ctx.out.line(Stream::Out, "... replicaTransfersActive " + std::to_string(q.active));
      ctx.out.line(Stream::Out, "... replicaTransfersTotal " + std::to_string(q.total));
      ctx.out.line(Stream::Out, "... replicaBytesActive " + bytes(q.activeBytes));
      ctx.out.line(Stream::Out, "... replicaBytesTotal " + bytes(q.totalBytes));
      ctx.out.line(Stream::Out,
                   "... replicaOldestChange " +
                       std::to_string(oldest.empty() ? 0 : changeOf(oldest[0].revision)));
      return 0;
    }
    ctx.out.line(Stream::Out, "File transfers: " + std::to_string(q.active) + " active/" +
                                  std::to_string(q.total) +
                                  " total, bytes: " + bytes(q.activeBytes) + " active/" +
                                  bytes(q.totalBytes) + " total.");
    return 0;
  }
  constexpr std::size_t kListed = 100000;
  const std::vector<Transfer> pending = TRY(replica.pending(kListed));
  for (const Transfer& t : pending) {
    std::string line;
    if (t.revision < store->revisionCount()) {
      const std::uint64_t file = store->fileOfRevision(t.revision);
      line = std::string(store->path(file)) + "#" +
             std::to_string(t.revision - store->firstRevision(file) + 1);
    } else {
      line = "(revision " + std::to_string(t.revision) + " of an earlier model)";
    }
    line += t.failed ? " failed " : t.start <= now ? " active " : " queued ";
    line += bytes(t.bytes);
    ctx.out.line(Stream::Out, line);
  }
  return 0;
}

}  // namespace dvsim
