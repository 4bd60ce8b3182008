#pragma once
// The server directory: where it is, and reading and replacing server.txt.

#include <string>

#include "dvsim/model.h"
#include "dvsim/output.h"
#include "util/error.h"

namespace dvsim {

inline constexpr const char* kServerFile = "server.txt";
inline constexpr const char* kServerEnv = "DVSIM_SERVER";
inline constexpr const char* kDefaultServer = "dvsim-server";

/// -p when given, else $DVSIM_SERVER, else ./dvsim-server.
[[nodiscard]] std::string serverDirOf(const std::string& port, Runtime& runtime);

/// Reads server.txt. NotFound, worded for the user, when there is no server.
[[nodiscard]] corvane::Result<Config> loadConfig(const std::string& dir);

/// Replaces server.txt by rename, so a reader sees the old or the new one.
[[nodiscard]] corvane::Status saveConfig(const std::string& dir, const Config& config);

}  // namespace dvsim
