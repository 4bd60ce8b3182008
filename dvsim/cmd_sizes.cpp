// sizes: the files under specs and their bytes; with -s one summary line per
// spec, with -h human byte amounts, with -a every revision instead of the
// head. Revisions that delete their file count for nothing, and a file whose
// head deletes it is not there. Sizing takes simulated time in proportion to
// what it counts.
#include "dvsim/context.h"
#include "dvsim/spec.h"
#include "dvsim/text.h"

namespace dvsim {

namespace {

struct Tally {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

// The revisions of a file that sizes counts: [from, to] of 1..n.
struct Revisions {
  std::uint32_t from;
  std::uint32_t to;
};

Revisions counted(const Store& store, std::uint64_t file, const Spec& spec, bool allRevisions) {
  const std::uint32_t n = store.revisionsOf(file);
  if (spec.revision != 0) {
    return spec.revision <= n ? Revisions{spec.revision, spec.revision} : Revisions{1, 0};
  }
  return {allRevisions ? 1 : n, n};
}

bool deleted(const Store& store, std::uint64_t file, std::uint32_t rev) {
  return store.archive(store.firstRevision(file) + rev - 1) == Archive::Deleted;
}

Tally tally(const Store& store, const Spec& spec, bool allRevisions) {
  Tally t;
  if (spec.kind == Spec::Kind::Subtree && spec.revision == 0 && !allRevisions) {
    // The running sums answer without walking the files.
    const FileRange r = candidateFiles(store, spec);
    return {store.liveFiles(r.from, r.to), store.headBytes(r.from, r.to)};
  }
  forEachFile(store, spec, [&](std::uint64_t file) {
    const Revisions revs = counted(store, file, spec, allRevisions);
    for (std::uint32_t r = revs.from; r <= revs.to; ++r) {
      if (!deleted(store, file, r)) {
        t.count += 1;
        t.bytes += store.size(store.firstRevision(file) + r - 1);
      }
    }
    return true;
  });
  return t;
}

}  // namespace

CommandResult runSizes(Context& ctx) {
  constexpr std::string_view kUsage = "sizes [-a -h -s] file...";
  auto flags = parseFlags(ctx.inv.args, "ahs", {});
  if (!flags) {
    return usageError(ctx, kUsage, flags.error());
  }
  if (flags->operands.empty()) {
    return usageError(ctx, kUsage,
                      corvane::Error(corvane::ErrorKind::Parse, "Missing file argument."));
  }
  const bool human = flags->has('h');
  const bool all = flags->has('a');
  const Store* store = TRY(ctx.store());
  const HumanForm form = ctx.settings.sizesHuman;
  auto bytesText = [&](std::uint64_t b) {
    if (!human) {
      return std::to_string(b) + " bytes";
    }
    return humanBytes(b, form) + (form == HumanForm::Letter ? " bytes" : "");
  };
  int status = 0;
  for (const std::string& text : flags->operands) {
    if (text.empty()) {
      ctx.noSuchFiles(text);
      continue;
    }
    auto spec = parseSpec(text);
    if (!spec) {
      ctx.diag(spec.error().text());
      status = 1;
      continue;
    }
    const Tally t = tally(*store, *spec, all);
    if (ctx.settings.sizesUsPerFile > 0 && t.count > 0) {
      ctx.out.flush();
      ctx.runtime.sleep(static_cast<std::int64_t>(t.count) * ctx.settings.sizesUsPerFile * 1000);
    }
    if (t.count == 0) {
      ctx.noSuchFiles(text);
      continue;
    }
    if (flags->has('s')) {
      ctx.out.line(Stream::Out, text + " " + formatCount(t.count, ctx.settings.sizesCommas) +
                                    " files " + bytesText(t.bytes));
      continue;
    }
    forEachFile(*store, *spec, [&](std::uint64_t file) {
      const Revisions revs = counted(*store, file, *spec, all);
      for (std::uint32_t r = revs.from; r <= revs.to; ++r) {
        if (deleted(*store, file, r)) {
          continue;
        }
        ctx.out.line(Stream::Out, std::string(store->path(file)) + "#" + std::to_string(r) + " " +
                                      bytesText(store->size(store->firstRevision(file) + r - 1)));
      }
      return true;
    });
  }
  return status;
}

}  // namespace dvsim
