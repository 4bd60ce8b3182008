// sizes: the files under specs and their bytes; with -s one summary line per
// spec, with -h human byte amounts, with -a every revision instead of the
// head. Sizing takes simulated time in proportion to what it counts.
#include "dvsim/context.h"
#include "dvsim/spec.h"
#include "dvsim/text.h"

namespace dvsim {

namespace {

struct Tally {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};

std::uint64_t revisionBytes(const Store& store, std::uint64_t file, std::uint32_t onlyRev) {
  const std::uint64_t first = store.firstRevision(file);
  const std::uint32_t n = store.revisionsOf(file);
  if (onlyRev != 0) {
    return onlyRev <= n ? store.size(first + onlyRev - 1) : 0;
  }
  std::uint64_t sum = 0;
  for (std::uint32_t r = 0; r < n; ++r) {
    sum += store.size(first + r);
  }
  return sum;
}

Tally tally(const Store& store, const Spec& spec, bool allRevisions) {
  Tally t;
  if (spec.kind == Spec::Kind::Subtree && spec.revision == 0) {
    // The running sums answer without walking the files.
    const FileRange r = candidateFiles(store, spec);
    if (!allRevisions) {
      return {r.to - r.from, store.headBytes(r.from, r.to)};
    }
  }
  forEachFile(store, spec, [&](std::uint64_t file) {
    const std::uint32_t n = store.revisionsOf(file);
    if (spec.revision != 0 && spec.revision > n) {
      return true;
    }
    if (allRevisions && spec.revision == 0) {
      t.count += n;
      t.bytes += revisionBytes(store, file, 0);
    } else {
      const std::uint32_t rev = spec.revision != 0 ? spec.revision : n;
      t.count += 1;
      t.bytes += store.size(store.firstRevision(file) + rev - 1);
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
    return usageError(ctx, kUsage, corvane::Error(corvane::ErrorKind::Parse, "Missing file argument."));
  }
  const bool human = flags->has('h');
  const bool all = flags->has('a');
  const Store* store = TRY(ctx.store());
  auto bytesText = [&](std::uint64_t b) {
    return human ? humanBytes(b) : std::to_string(b) + " bytes";
  };
  int status = 0;
  for (const std::string& text : flags->operands) {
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
      ctx.diag(text + " - no such file(s).");
      continue;
    }
    if (flags->has('s')) {
      ctx.out.line(Stream::Out, text + " " + formatCount(t.count, ctx.settings.sizesCommas) +
                                    " files " + bytesText(t.bytes));
      continue;
    }
    forEachFile(*store, *spec, [&](std::uint64_t file) {
      const std::uint32_t n = store->revisionsOf(file);
      const std::uint32_t from = spec->revision != 0 ? spec->revision : (all ? 1 : n);
      const std::uint32_t to = spec->revision != 0 ? std::min(spec->revision, n) : n;
      for (std::uint32_t r = from; r <= to; ++r) {
        ctx.out.line(Stream::Out, std::string(store->path(file)) + "#" + std::to_string(r) + " " +
                                      bytesText(store->size(store->firstRevision(file) + r - 1)));
      }
      return true;
    });
  }
  return status;
}

}  // namespace dvsim
