#pragma once
// Reading and writing the server description: "set", "depot" and "fault"
// lines in the word syntax of text.h. server.txt holds exactly these lines;
// a hand-written model file adds file lines (fixture.h).

#include <string>
#include <string_view>
#include <vector>

#include "dvsim/model.h"
#include "util/error.h"

namespace dvsim {

/// Applies "set KEY VALUE". Fails with the key named for an unknown key or a
/// value out of range.
[[nodiscard]] corvane::Status applySetting(Settings& settings, std::string_view key,
                                           std::string_view value);

/// One "set" line per setting with its current value and what it does.
[[nodiscard]] std::string settingLines(const Settings& settings);

/// Reads a "set", "depot" or "fault" line into the config. Gives false when
/// the first word is none of these.
[[nodiscard]] corvane::Result<bool> applyConfigLine(Config& config,
                                                    const std::vector<std::string>& words);

/// Parses the words after "fault".
[[nodiscard]] corvane::Result<Fault> parseFault(const std::vector<std::string>& words);

/// The whole server description as text; parseConfig reads it back unchanged.
[[nodiscard]] std::string formatConfig(const Config& config);

/// Reads a server description; `name` prefixes the messages ("server.txt:3: ...").
[[nodiscard]] corvane::Result<Config> parseConfig(std::string_view text, std::string_view name);

/// The fault's command name for a verify run: "transfer" with -t, "verify" without.
[[nodiscard]] bool isFaultCommand(std::string_view command);

}  // namespace dvsim
