#include "cmd/run.h"

#include <new>
#include <string_view>

#include "cmd/app.h"
#include "cmd/command_table.h"

namespace corvane::cmd {

namespace {

Status dispatch(const std::vector<std::string>& args, Writer& out, Writer& err,
                const Cancel& root) {
  if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    err.write(std::string(usageText()) + "\n");
    return ok();
  }
  // Any other first word, flags included, belongs to the combined mode, the
  // entry without a word.
  for (const CommandEntry& c : commandTable()) {
    if (c.word.empty()) {
      return c.run(root, args, out, err);
    }
    if (args[0] == c.word) {
      return c.run(root, std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    }
  }
  return fail(ErrorKind::Other, "no command takes " + args[0]);
}

}  // namespace

Status run(const std::vector<std::string>& args, Writer& out, Writer& err, const Cancel& root) {
  Status status = ok();
  try {
    status = dispatch(args, out, err, root);
  } catch (const std::bad_alloc&) {
    // Everything below has cleaned up on its way out of the try block.
    status = fail(outOfMemory());
  }
  const Status stop = root.status();
  if (stop) {
    return status;
  }
  // A phase that says more about the stop (seeding, where to resume) leads
  // with the root's reason; any other outcome gives way to that reason.
  if (!status && status.error().text().starts_with(stop.error().text())) {
    return status;
  }
  return stop;
}

Status run(const std::vector<std::string>& args, Writer& out, Writer& err) {
  return run(args, out, err, Cancel::background());
}

}  // namespace corvane::cmd
