#include "cmd/run.h"

namespace corvane::cmd {

Status run(const std::vector<std::string>& args, Writer& out, Writer& err) {
  (void)args;
  (void)out;
  (void)err;
  return fail(ErrorKind::Other, "not built yet");
}

}  // namespace corvane::cmd
