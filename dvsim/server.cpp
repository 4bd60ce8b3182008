/*
 * Locates the simulated server's directory, then reads its configuration or replaces it as a
 * whole. No lock is taken here, so a caller that loads, changes and saves must hold the state lock
 * throughout.
 */
#include "dvsim/server.h"

#include "dvsim/config.h"
#include "platform/files.h"
#include "util/format.h"

namespace dvsim {

using corvane::errorf;
using corvane::ErrorKind;
using corvane::fail;
using corvane::Result;
using corvane::Status;
using corvane::platform::joinPath;

std::string serverDirOf(const std::string& port, Runtime& runtime) {
  if (!port.empty()) {
    return port;
  }
  // The lookup function may be unset, and an empty variable counts as a missing one.
  std::string env = runtime.getenv ? runtime.getenv(kServerEnv) : std::string();
  return env.empty() ? std::string(kDefaultServer) : env;
}

Result<Config> loadConfig(const std::string& dir) {
  const std::string path = joinPath(dir, kServerFile);
  auto text = corvane::platform::readWholeFile(path);
  if (!text) {
    if (text.error().is(ErrorKind::NotFound)) {
      return fail(errorf(ErrorKind::NotFound,
                         "no simulated server in %s (%s is missing; make one with dvsim init %s)",
                         dir, kServerFile, dir));
    }
    return fail(text.error());
  }
  return parseConfig(*text, path);
}

Status saveConfig(const std::string& dir, const Config& config) {
  // The temporary file sits in the same directory because a rename cannot cross file systems.
  auto tmp = TRY(corvane::platform::TempFile::create(dir, ".server-*.txt"));
  TRY(tmp.write(formatConfig(config)));
  return tmp.commitTo(joinPath(dir, kServerFile));
}

}  // namespace dvsim
