#include "cmd/run.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  using namespace corvane;
  platform::openClosedStandardStreams();
  Writer& err = platform::standardError();
  const Status status = cmd::run(platform::processArguments(argc, argv), platform::standardOutput(), err);
  if (!status) {
    err.write(status.error().text() + "\n");
    return 1;
  }
  return 0;
}
