// depots: the depot list, tagged (-ztag) as one "... key value" line per
// attribute with a blank line after each depot, or one line per depot:
// "Depot NAME DATE TYPE [DEPTH] MAP 'DESC'".
#include <cstdio>

#include "dvsim/context.h"

namespace dvsim {

namespace {

// The calendar date of a time in seconds since 1970, as YYYY/MM/DD.
std::string dateOf(std::int64_t seconds) {
  // Days to civil date, after the well-known proleptic Gregorian algorithm.
  std::int64_t z = seconds / 86400 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld/%02lld/%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

}  // namespace

CommandResult runDepots(Context& ctx) {
  auto flags = parseFlags(ctx.inv.args, "", {});
  if (!flags || !flags->operands.empty()) {
    return usageError(
        ctx, "depots",
        flags ? corvane::Error(corvane::ErrorKind::Parse, "Unexpected arguments.") : flags.error());
  }
  const Settings& set = ctx.settings;
  for (const Depot& d : ctx.config.depots) {
    // A depth written as a number may be listed in the path form instead.
    std::string depth = d.depth;
    if (set.depotDepthAsPath && !depth.empty() && depth.find('/') == std::string::npos) {
      depth = "//" + d.name + "/" + depth;
    }
    if (!ctx.inv.tagged()) {
      // Untagged, a stream depot's depth is a bare number after the type.
      const int n = d.streamDepth();
      const std::string bare = n > 0 ? std::to_string(n) : d.depth;
      const std::string depthWord = d.type == "stream" && !bare.empty() ? bare + " " : "";
      ctx.out.line(Stream::Out, "Depot " + d.name + " " + dateOf(d.time) + " " + d.type + " " +
                                    depthWord + d.map + " '" + d.desc + "'");
      continue;
    }
    ctx.out.line(Stream::Out,
                 std::string(set.depotNameKeyDepot ? "... depot " : "... name ") + d.name);
    ctx.out.line(Stream::Out, "... time " + std::to_string(d.time));
    ctx.out.line(Stream::Out, "... type " + d.type);
    if (!d.address.empty()) {
      ctx.out.line(Stream::Out, "... address " + d.address);
    }
    if (!d.suffix.empty()) {
      ctx.out.line(Stream::Out, "... suffix " + d.suffix);
    }
    ctx.out.line(Stream::Out, "... map " + d.map);
    if (!depth.empty()) {
      ctx.out.line(Stream::Out,
                   std::string(set.depotDepthKeyDepth ? "... depth " : "... streamdepth ") + depth);
    }
    ctx.out.line(Stream::Out, "... desc " + d.desc);
    ctx.out.line(Stream::Out, "");
  }
  return 0;
}

}  // namespace dvsim
