// verify: the revisions under specs whose archive on the replica is missing
// or bad; with -q only those, with -t a transfer scheduled for each. The
// replica state is read, and with -t changed, under its lock; the lines are
// printed after the lock is let go, so slow output holds up nobody.
#include <optional>

#include "dvsim/context.h"
#include "dvsim/replica.h"
#include "dvsim/spec.h"
#include "dvsim/verify_lines.h"
#include "util/strings.h"

namespace dvsim {

namespace {

constexpr std::string_view kUsage = "verify [-q -t] [--only MISSING|BAD] file[#rev]...";

// The two narrower scopes go through the store's list of problems instead of each revision of the
// files.
enum class Scope { All, MissingOrBad, BadOnly };

// Sleeps for the simulated time of the revisions verified so far, in steps
// of at least a millisecond so the output keeps streaming meanwhile.
class Pacer {
 public:
  Pacer(Context& ctx, std::uint64_t start) : ctx_(ctx), at_(start) {}
  // Charges the revisions from at_ up to but not including the given index, also those the scope
  // passed over. At 300 us each, going from 10 to 12 owes 600 and does not sleep; going on to 14
  // owes 1200, so it sleeps 1,200,000 ns and clears the debt. An index at or below at_ is ignored,
  // which keeps the unsigned subtraction from wrapping.
  void advanceTo(std::uint64_t revision) {
    const std::int64_t us = ctx_.settings.verifyUsPerRevision;
    if (us == 0 || revision <= at_) {
      return;
    }
    debtUs_ += static_cast<std::int64_t>(revision - at_) * us;
    at_ = revision;
    if (debtUs_ >= 1000) {
      ctx_.out.flush();
      ctx_.runtime.sleep(debtUs_ * 1000);
      debtUs_ = 0;
    }
  }
  // Pays what advanceTo left standing below a millisecond; without it a short range would cost no
  // time.
  void finish() {
    if (debtUs_ > 0) {
      ctx_.out.flush();
      ctx_.runtime.sleep(debtUs_ * 1000);
      debtUs_ = 0;
    }
  }

 private:
  Context& ctx_;
  std::uint64_t at_;
  std::int64_t debtUs_ = 0;
};

// Calls visit(Found) for each revision the path pattern matches and the scope takes,
// in path and revision order. Only problems are visited unless the scope is All.
template <typename Visit>
void forEachRevision(const Store& store, const Spec& spec, Scope scope, Visit&& visit) {
  if (scope == Scope::All) {
    forEachFile(store, spec, [&](std::uint64_t file) {
      const std::uint64_t first = store.firstRevision(file);
      const std::uint32_t n = store.revisionsOf(file);
      for (std::uint32_t r = 1; r <= n; ++r) {
        if (spec.revision == 0 || spec.revision == r) {
          // Revision numbers start at 1 while store indexes run on from the file's first one: with
          // first 40, revision 3 is index 42.
          visit(Found{file, r, first + r - 1, store.archive(first + r - 1), store.path(file)});
        }
      }
      return true;
    });
    return;
  }
  const FileRange range = candidateFiles(store, spec);
  const bool filter = spec.kind == Spec::Kind::Directory || spec.kind == Spec::Kind::General;
  // No problem that gets past the break below has range.to as its file, so the first one is always
  // matched afresh. Further problems of the same file reuse lastMatches.
  std::uint64_t lastFile = range.to;
  bool lastMatches = false;
  for (std::uint64_t i = store.firstProblemOf(range.from); i < store.problemCount(); ++i) {
    const Problem p = store.problem(i);
    // Stopping here relies on the problems being in file order.
    if (p.file >= range.to) {
      break;
    }
    if (filter) {
      if (p.file != lastFile) {
        lastFile = p.file;
        lastMatches = fileMatches(spec, p.path);
      }
      if (!lastMatches) {
        continue;
      }
    }
    if (spec.revision != 0 && p.rev != spec.revision) {
      continue;
    }
    if (scope == Scope::BadOnly && p.archive != Archive::Bad) {
      continue;
    }
    visit(Found{p.file, p.rev, p.index, p.archive, p.path});
  }
}

// Writes a line in place when the output takes it so, else through a string.
template <typename Write>
void emit(Output& out, Stream stream, const Found& f, Write&& write) {
  // Either branch runs write once, and write returns the end of what it wrote. lineRoom must be an
  // upper bound of that length, since the string is sized by it first and cut down afterwards.
  if (char* p = out.reserve(stream, lineRoom(f))) {
    out.commit(write(p));
    return;
  }
  std::string text(lineRoom(f), '\0');
  text.resize(static_cast<std::size_t>(write(text.data()) - text.data()));
  out.line(stream, text);
}

// n is the number of reports already made, so Alternate sends the first (0) to stdout and the
// second (1) to stderr.
Stream verifyStream(const Settings& s, Archive a, std::uint64_t n) {
  switch (s.verifyStream) {
    case ReportStream::Out:
      return Stream::Out;
    case ReportStream::Err:
      return Stream::Err;
    case ReportStream::Split:
      return a == Archive::Bad ? Stream::Err : Stream::Out;
    case ReportStream::Alternate:
      return n % 2 == 0 ? Stream::Out : Stream::Err;
  }
  return Stream::Out;
}

bool anyFile(const Store& store, const Spec& spec) {
  bool any = false;
  forEachFile(store, spec, [&](std::uint64_t) {
    any = true;
    return false;
  });
  return any;
}

// The overlay is empty when no transfer was ever scheduled. A deleting
// revision has no archive to miss.
bool present(const Found& f, const std::vector<std::uint8_t>& overlay, std::uint64_t base) {
  // A queued transfer does not make a revision present, only a finished one does. The overlay
  // starts at base, so index 105 with base 100 reads slot 5; emptiness has to be tested before
  // that access.
  return f.archive == Archive::Present || f.archive == Archive::Deleted ||
         (!overlay.empty() &&
          overlay[f.index - base] == static_cast<std::uint8_t>(Overlay::Transferred));
}

}  // namespace

// Parses options and specs, then reads the replica and with -t schedules transfers, then prints.
// specs, parts and exists all use the operand's position as their index.
CommandResult runVerify(Context& ctx) {
  auto flags = parseFlags(ctx.inv.args, "qtv", {"--only"});
  if (!flags) {
    return usageError(ctx, kUsage, flags.error());
  }
  Scope scope = flags->has('q') ? Scope::MissingOrBad : Scope::All;
  // The value is compared in lower case. bad narrows the scope even after -q.
  if (auto only = flags->values.find("--only"); only != flags->values.end()) {
    const std::string what = corvane::toLowerAscii(only->second);
    if (what == "bad") {
      scope = Scope::BadOnly;
    } else if (what != "missing") {
      return usageError(ctx, kUsage,
                        corvane::Error(corvane::ErrorKind::Parse, "--only takes MISSING or BAD."));
    } else if (scope == Scope::All) {
      scope = Scope::MissingOrBad;
    }
  }
  if (flags->operands.empty()) {
    return usageError(ctx, kUsage,
                      corvane::Error(corvane::ErrorKind::Parse, "Missing file argument."));
  }
  const bool transfer = flags->has('t');
  const Store* store = TRY(ctx.store());

  int status = 0;
  std::vector<std::optional<Spec>> specs;
  for (const std::string& text : flags->operands) {
    auto s = parseSpec(text);
    if (!s) {
      ctx.diag(s.error().text());
      status = 1;
      // An operand that fails to parse keeps an empty slot so the indexes stay aligned; the later
      // loops skip it and the other operands are still handled.
      specs.emplace_back();
      continue;
    }
    specs.emplace_back(std::move(*s));
  }

  // The overlay of each path pattern's revisions, read under the lock.
  struct Part {
    std::uint64_t base = 0;
    std::vector<std::uint8_t> overlay;
  };
  std::vector<Part> parts(specs.size());
  struct Pending {
    Stream stream;
    std::string text;
  };
  std::vector<Pending> transferLines;
  std::vector<bool> exists(specs.size(), false);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    // Worked out before the replica is opened, so this walk does not lengthen the time under the
    // lock.
    exists[i] = specs[i] && anyFile(*store, *specs[i]);
  }
  {
    Replica replica =
        TRY(Replica::open(ctx.serverDir, store->revisionCount(), ctx.settings, ctx.runtime.now()));
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (!specs[i]) {
        continue;
      }
      const FileRange r = candidateFiles(*store, *specs[i]);
      parts[i].base = store->firstRevision(r.from);
      // The file range is half open: if its first file starts at index 10 and the file after it at
      // 17, seven entries are read from base 10.
      TRY(replica.readOverlay(parts[i].base, store->firstRevision(r.to) - parts[i].base,
                              parts[i].overlay));
    }
    if (transfer) {
      for (std::size_t i = 0; i < specs.size(); ++i) {
        if (!specs[i]) {
          continue;
        }
        // The visitor cannot return from runVerify, so it keeps the first failure here and skips
        // the revisions after it. The TRY behind the walk then leaves before the commit.
        corvane::Status st = corvane::ok();
        forEachRevision(*store, *specs[i], scope, [&](const Found& f) {
          if (present(f, parts[i].overlay, parts[i].base) || !st) {
            return;
          }
          if (parts[i].overlay.empty()) {
            // The marks need a full-length overlay to be written into. Its zeros must equal
            // Overlay::AsModel, or nothing would be scheduled below.
            parts[i].overlay.assign(
                store->firstRevision(candidateFiles(*store, *specs[i]).to) - parts[i].base, 0);
          }
          std::uint8_t& o = parts[i].overlay[f.index - parts[i].base];
          std::string_view suffix = " (transfer already queued)";
          // Transferred revisions have already returned above, so any other value is reported as
          // queued and not scheduled again.
          if (o == static_cast<std::uint8_t>(Overlay::AsModel)) {
            st = replica.schedule(f.index, store->size(f.index));
            o = static_cast<std::uint8_t>(Overlay::Queued);
            suffix = " (transfer scheduled)";
          }
          transferLines.push_back(
              {ctx.settings.transferStream, reportText(f, ctx.settings.verifyForm, suffix)});
        });
        TRY(st);
      }
    }
    TRY(replica.commit());
  }

  std::uint64_t reported = 0;
  if (transfer) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i] && !exists[i]) {
        ctx.noSuchFiles(specs[i]->text);
      }
    }
    for (const Pending& p : transferLines) {
      ctx.out.report(p.stream, p.text);
      ++reported;
    }
    if (reported > 0 && ctx.settings.transferExitOnReport) {
      status = 1;
    }
    return status;
  }

  const VerifyForm form = ctx.settings.verifyForm;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i]) {
      continue;
    }
    const Spec& spec = *specs[i];
    const FileRange r = candidateFiles(*store, spec);
    if (!exists[i]) {
      ctx.noSuchFiles(spec.text);
      continue;
    }
    Pacer pacer(ctx, parts[i].base);
    forEachRevision(*store, spec, scope, [&](const Found& f) {
      // Charged before the line is written, so the line appears after the time of the revisions
      // ahead of it; its own time comes with the next call.
      pacer.advanceTo(f.index);
      if (present(f, parts[i].overlay, parts[i].base)) {
        // The narrower scopes can still get here with a problem that a transfer has since
        // repaired; it is passed over silently.
        if (scope == Scope::All) {
          emit(ctx.out, Stream::Out, f,
               [&](char* p) { return writeFine(p, f, store->size(f.index), form); });
        }
        return;
      }
      const Stream stream = ctx.out.reportStream(verifyStream(ctx.settings, f.archive, reported));
      emit(ctx.out, stream, f, [&](char* p) { return writeReport(p, f, form); });
      ++reported;
    });
    // Charges the last visited revision and the rest of the range, so a quiet run takes as long as
    // a full one.
    pacer.advanceTo(store->firstRevision(r.to));
    pacer.finish();
  }
  if (reported > 0 && ctx.settings.verifyExitOnReport) {
    status = 1;
  }
  return status;
}

}  // namespace dvsim
