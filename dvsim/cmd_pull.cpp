// pull: the replica's pull queue. -s gives the summary line, -h human byte
// amounts, -l without -s one line per transfer not yet ended.
#include "dvsim/context.h"
#include "dvsim/replica.h"
#include "dvsim/text.h"

namespace dvsim {

CommandResult runPull(Context& ctx) {
  auto flags = parseFlags(ctx.inv.args, "lsh", {});
  if (!flags || !flags->operands.empty()) {
    return usageError(ctx, "pull [-l [-s] [-h]]",
                      flags ? corvane::Error(corvane::ErrorKind::Parse, "Unexpected arguments.")
                            : flags.error());
  }
  const Store* store = TRY(ctx.store());
  const std::int64_t now = ctx.runtime.now();
  Replica replica = TRY(Replica::open(ctx.serverDir, store->revisionCount(), ctx.settings, now));
  TRY(replica.commit());
  auto bytes = [&](std::uint64_t b) {
    return flags->has('h') ? humanBytes(b) : std::to_string(b);
  };
  if (flags->has('s') || !flags->has('l')) {
    const QueueStatus q = replica.status();
    ctx.out.line(Stream::Out, "File transfers: " + std::to_string(q.active) + " active/" +
                                  std::to_string(q.total) + " total, bytes: " + bytes(q.activeBytes) +
                                  " active/" + bytes(q.totalBytes) + " total.");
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
    line += t.start <= now ? " active " : " queued ";
    line += bytes(t.bytes);
    ctx.out.line(Stream::Out, line);
  }
  return 0;
}

}  // namespace dvsim
