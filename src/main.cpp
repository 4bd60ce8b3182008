#include "cmd/run.h"
#include "platform/console.h"
#include "platform/stop.h"

int main(int argc, char** argv) {
  using namespace corvane;
  platform::openClosedStandardStreams();
  Writer& err = platform::standardError();
  const Result<Cancel> root = platform::prepareRun();
  const Status status = root ? cmd::run(platform::processArguments(argc, argv),
                                        platform::standardOutput(), err, *root)
                             : Status(fail(root.error()));
  if (!status) {
    err.write(status.error().text() + "\n");
  }
  // An interrupt ends the process by itself, once the run has cleaned up.
  platform::endIfInterrupted();
  return status ? 0 : 1;
}
