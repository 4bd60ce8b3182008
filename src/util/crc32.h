#pragma once
// CRC-32 as zip, PNG and Ethernet compute it (polynomial 0xEDB88320,
// reflected, initial and final value 0xFFFFFFFF): a check that finds a torn
// or flipped record in a file that must survive a crash.

#include <cstdint>
#include <string_view>

namespace corvane {

/// The CRC-32 of data; pass a previous result as `crc` to continue over
/// several pieces (crc32("ab") == crc32("b", crc32("a"))).
[[nodiscard]] std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

}  // namespace corvane
