// verify: the revisions under specs whose archive on the replica is missing
// or bad; with -q only those, with -t a transfer scheduled for each. The
// replica state is read, and with -t changed, under its lock; the lines are
// printed after the lock is let go, so slow output holds up nobody.
#include <charconv>
#include <cstring>
#include <optional>

#include "dvsim/context.h"
#include "dvsim/replica.h"
#include "dvsim/spec.h"
#include "util/strings.h"

namespace dvsim {

namespace {

constexpr std::string_view kUsage = "verify [-q -t] [--only MISSING|BAD] file[#rev]...";

enum class Scope { All, MissingOrBad, BadOnly };

std::string_view fileType(std::string_view path) {
  static constexpr std::string_view kText[] = {".c", ".h", ".cpp", ".txt", ".md", ".xml", ".py", ".java"};
  for (const auto ext : kText) {
    if (path.ends_with(ext)) {
      return "text";
    }
  }
  return "binary";
}

// Sleeps for the simulated time of the revisions verified so far, in steps
// of at least a millisecond so the output keeps streaming meanwhile.
class Pacer {
 public:
  Pacer(Context& ctx, std::uint64_t start) : ctx_(ctx), at_(start) {}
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

struct Found {
  std::uint64_t file;
  std::uint32_t rev;
  std::uint64_t index;  // in the revision table
  Archive archive;
  std::string_view path;
};

// Calls visit(Found) for each revision of the spec that the scope takes,
// in path and revision order. Only problems are visited unless the scope is All.
template <typename Visit>
void forEachRevision(const Store& store, const Spec& spec, Scope scope, Visit&& visit) {
  if (scope == Scope::All) {
    forEachFile(store, spec, [&](std::uint64_t file) {
      const std::uint64_t first = store.firstRevision(file);
      const std::uint32_t n = store.revisionsOf(file);
      for (std::uint32_t r = 1; r <= n; ++r) {
        if (spec.revision == 0 || spec.revision == r) {
          visit(Found{file, r, first + r - 1, store.archive(first + r - 1), store.path(file)});
        }
      }
      return true;
    });
    return;
  }
  const FileRange range = candidateFiles(store, spec);
  const bool filter = spec.kind == Spec::Kind::Directory || spec.kind == Spec::Kind::General;
  std::uint64_t lastFile = range.to;
  bool lastMatches = false;
  for (std::uint64_t i = store.firstProblemOf(range.from); i < store.problemCount(); ++i) {
    const Problem p = store.problem(i);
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

void appendNumber(std::string& out, std::uint64_t n) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

// The lines verify prints, appended to the text they are given.
class Lines {
 public:
  Lines(const Store& store, const Settings& settings) : store_(store), long_(settings.verifyLong) {}

  // The report line written in place, for the common case; false when the
  // output cannot take it that way.
  bool report(Output& out, Stream stream, const Found& f) const {
    char* p = out.reserve(out.reportStream(stream), f.path.size() + 128);
    if (p == nullptr) {
      return false;
    }
    std::memcpy(p, f.path.data(), f.path.size());
    p += f.path.size();
    *p++ = '#';
    p = std::to_chars(p, p + 12, f.rev).ptr;
    std::memcpy(p, " - ", 3);
    p += 3;
    if (long_) {
      std::memcpy(p, f.rev == 1 ? "add" : "edit", f.rev == 1 ? 3 : 4);
      p += f.rev == 1 ? 3 : 4;
      std::memcpy(p, " change ", 8);
      p = std::to_chars(p + 8, p + 30, 1000 + f.index).ptr;
      const std::string_view type = fileType(f.path);
      *p++ = ' ';
      *p++ = '(';
      std::memcpy(p, type.data(), type.size());
      p += type.size();
      *p++ = ')';
      *p++ = ' ';
    }
    if (f.archive == Archive::Bad) {
      std::memcpy(p, "BAD!", 4);
      p += 4;
    } else {
      std::memcpy(p, "MISSING!", 8);
      p += 8;
    }
    out.commit(p);
    return true;
  }

  // "//d/a.c#3 - MISSING!" or, in the long form, "//d/a.c#3 - edit change 1234 (text) MISSING!"
  void report(std::string& out, const Found& f, std::string_view suffix) const {
    start(out, f);
    if (long_) {
      detail(out, f);
      out += ' ';
    }
    out += f.archive == Archive::Bad ? std::string_view("BAD!") : std::string_view("MISSING!");
    out += suffix;
  }
  std::string report(const Found& f, std::string_view suffix) const {
    std::string out;
    report(out, f, suffix);
    return out;
  }

  void fine(std::string& out, const Found& f) const {
    start(out, f);
    detail(out, f);
    out += ' ';
    appendNumber(out, store_.size(f.index));
    out += " bytes";
  }

 private:
  static void start(std::string& out, const Found& f) {
    out += f.path;
    out += '#';
    appendNumber(out, f.rev);
    out += " - ";
  }
  static void detail(std::string& out, const Found& f) {
    out += f.rev == 1 ? std::string_view("add") : std::string_view("edit");
    out += " change ";
    appendNumber(out, 1000 + f.index);
    out += " (";
    out += fileType(f.path);
    out += ')';
  }

  const Store& store_;
  bool long_;
};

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

// The overlay is empty when no transfer was ever scheduled.
bool present(const Found& f, const std::vector<std::uint8_t>& overlay, std::uint64_t base) {
  return f.archive == Archive::Present ||
         (!overlay.empty() && overlay[f.index - base] == static_cast<std::uint8_t>(Overlay::Transferred));
}

}  // namespace

CommandResult runVerify(Context& ctx) {
  auto flags = parseFlags(ctx.inv.args, "qtv", {"--only"});
  if (!flags) {
    return usageError(ctx, kUsage, flags.error());
  }
  Scope scope = flags->has('q') ? Scope::MissingOrBad : Scope::All;
  if (auto only = flags->values.find("--only"); only != flags->values.end()) {
    const std::string what = corvane::toLowerAscii(only->second);
    if (what == "bad") {
      scope = Scope::BadOnly;
    } else if (what != "missing") {
      return usageError(ctx, kUsage, corvane::Error(corvane::ErrorKind::Parse, "--only takes MISSING or BAD."));
    } else if (scope == Scope::All) {
      scope = Scope::MissingOrBad;
    }
  }
  if (flags->operands.empty()) {
    return usageError(ctx, kUsage, corvane::Error(corvane::ErrorKind::Parse, "Missing file argument."));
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
      specs.emplace_back();
      continue;
    }
    specs.emplace_back(std::move(*s));
  }

  // The overlay of each spec's revisions, read under the lock.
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
    exists[i] = specs[i] && anyFile(*store, *specs[i]);
  }
  {
    Replica replica = TRY(Replica::open(ctx.serverDir, store->revisionCount(), ctx.settings, ctx.runtime.now()));
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (!specs[i]) {
        continue;
      }
      const FileRange r = candidateFiles(*store, *specs[i]);
      parts[i].base = store->firstRevision(r.from);
      TRY(replica.readOverlay(parts[i].base, store->firstRevision(r.to) - parts[i].base, parts[i].overlay));
    }
    if (transfer) {
      Lines lines(*store, ctx.settings);
      for (std::size_t i = 0; i < specs.size(); ++i) {
        if (!specs[i]) {
          continue;
        }
        corvane::Status st = corvane::ok();
        forEachRevision(*store, *specs[i], scope, [&](const Found& f) {
          if (present(f, parts[i].overlay, parts[i].base) || !st) {
            return;
          }
          if (parts[i].overlay.empty()) {
            parts[i].overlay.assign(store->firstRevision(candidateFiles(*store, *specs[i]).to) - parts[i].base, 0);
          }
          std::uint8_t& o = parts[i].overlay[f.index - parts[i].base];
          std::string_view suffix = " (transfer already queued)";
          if (o == static_cast<std::uint8_t>(Overlay::AsModel)) {
            st = replica.schedule(f.index, store->size(f.index));
            o = static_cast<std::uint8_t>(Overlay::Queued);
            suffix = " (transfer scheduled)";
          }
          transferLines.push_back({ctx.settings.transferStream, lines.report(f, suffix)});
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
        ctx.diag(specs[i]->text + " - no such file(s).");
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

  Lines lines(*store, ctx.settings);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!specs[i]) {
      continue;
    }
    const Spec& spec = *specs[i];
    const FileRange r = candidateFiles(*store, spec);
    if (!exists[i]) {
      ctx.diag(spec.text + " - no such file(s).");
      continue;
    }
    Pacer pacer(ctx, parts[i].base);
    forEachRevision(*store, spec, scope, [&](const Found& f) {
      pacer.advanceTo(f.index);
      if (present(f, parts[i].overlay, parts[i].base)) {
        if (scope == Scope::All) {
          lines.fine(ctx.out.startLine(Stream::Out), f);
          ctx.out.finishLine();
        }
        return;
      }
      const Stream stream = verifyStream(ctx.settings, f.archive, reported);
      if (!lines.report(ctx.out, stream, f)) {
        lines.report(ctx.out.startReport(stream), f, "");
        ctx.out.finishLine();
      }
      ++reported;
    });
    pacer.advanceTo(store->firstRevision(r.to));
    pacer.finish();
  }
  if (reported > 0 && ctx.settings.verifyExitOnReport) {
    status = 1;
  }
  return status;
}

}  // namespace dvsim
